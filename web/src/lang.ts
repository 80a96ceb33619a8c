// The back end treats every language other than "en" as Turkish; the pages
// follow the same rule so a stored or pushed value can never select a third,
// untranslated text set.
export type Lang = 'tr' | 'en';

export function normalizeLang(value: unknown): Lang {
  if (typeof value !== 'string') return 'tr';
  return value.trim().toLowerCase() === 'en' ? 'en' : 'tr';
}

/** Where a language value came from; sent to the back end with every change. */
export type LangOrigin =
  | 'stored'
  | 'detect_tz'
  | 'detect_navlang'
  | 'detect_none'
  | 'detect_error'
  | 'login_toggle'
  | 'login_follow'
  | 'settings'
  | 'onboarding';

/** Only the exact texts "tr" and "en" count as a stored choice. */
export function storedLang(value: string | null): Lang | null {
  return value === 'tr' || value === 'en' ? value : null;
}

export interface LangEnvironment {
  timeZone(): string | undefined;
  languages(): readonly string[];
}

const TURKISH_TIME_ZONES = new Set(['Europe/Istanbul', 'Asia/Istanbul', 'Turkey']);

export const browserLangEnvironment: LangEnvironment = {
  timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
  languages: () => (navigator.languages?.length ? navigator.languages : [navigator.language]),
};

/** The language for a player who has not chosen one yet. */
export function detectLang(env: LangEnvironment = browserLangEnvironment): { lang: Lang; origin: LangOrigin } {
  try {
    if (TURKISH_TIME_ZONES.has(env.timeZone() ?? '')) return { lang: 'tr', origin: 'detect_tz' };
    if (env.languages().some((l) => typeof l === 'string' && l.trim().toLowerCase().startsWith('tr'))) {
      return { lang: 'tr', origin: 'detect_navlang' };
    }
    return { lang: 'en', origin: 'detect_none' };
  } catch {
    return { lang: 'tr', origin: 'detect_error' };
  }
}

/** The stored value when it is "tr" or "en", else the detected one. */
export function startLang(stored: string | null, env?: LangEnvironment): { lang: Lang; origin: LangOrigin } {
  const lang = storedLang(stored);
  return lang ? { lang, origin: 'stored' } : detectLang(env);
}

/** A percentage as each language writes it: "%43" in Turkish, "43%" in English. */
export function percentText(lang: Lang, value: number | string): string {
  return lang === 'tr' ? `%${value}` : `${value}%`;
}

// What the browser says when a request never got an answer; each engine words it its own way.
const TRANSPORT_FAILURES = /^(TypeError: )?(Failed to fetch|NetworkError when attempting to fetch resource\.?|Load failed|Network request failed)$/i;

/** A failure's text for the player: the browser's own words for a lost connection come in the UI language. */
export function failureText(lang: Lang, text: string): string {
  if (!TRANSPORT_FAILURES.test(text.trim())) return text;
  return lang === 'tr' ? 'bağlantı kurulamadı' : 'no connection';
}
