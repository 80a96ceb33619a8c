// The warning for a game client running in a language the screen readers do
// not fully know: when it is due, and how the language is named.
import type { Lang } from './lang';
import { STORAGE_KEYS, readKey, writeKey } from './storage';

const LOCALE_FORM = /^[A-Za-z]{2,3}_[A-Za-z0-9]{2,4}$/;

/** The locale from the back end's reply; anything but a text counts as none. */
export function localeFromReply(reply: unknown): string | null {
  return typeof reply === 'string' ? reply : null;
}

/** Due for a language_REGION locale other than Turkish or English that was not dismissed. */
export function localeWarningDue(locale: string | null, dismissed: string | null): boolean {
  if (locale === null) return false;
  const trimmed = locale.trim();
  if (!LOCALE_FORM.test(trimmed)) return false;
  const lower = trimmed.toLowerCase();
  if (lower.startsWith('tr_') || lower.startsWith('en_')) return false;
  return trimmed !== (dismissed ?? '').trim();
}

/** The language's name in the UI language ("de_DE" → "German (Germany)"); the locale itself when it has none. */
export function localeLanguageName(locale: string, uiLang: Lang): string {
  const trimmed = locale.trim();
  try {
    const name = new Intl.DisplayNames([uiLang], { type: 'language' }).of(trimmed.replace('_', '-'));
    return name || trimmed;
  } catch {
    return trimmed;
  }
}

export const readDismissedLocale = () => readKey(STORAGE_KEYS.localeWarnDismissed);
export const writeDismissedLocale = (locale: string) => writeKey(STORAGE_KEYS.localeWarnDismissed, locale);
