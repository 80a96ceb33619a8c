// The page's preference keys in local storage. A storage that throws (full,
// disabled, or refused by the web view) reads as absent and drops writes:
// a preference is never worth a broken page.

export const STORAGE_KEYS = {
  uiLang: 'orvek-lang',
  feedbackLang: 'orvek_fb_lang',
  avatar: 'orvek_avatar',
  onboarded: 'orvek_onboarded_v1',
  localeWarnDismissed: 'orvek_locale_warn_dismissed',
  feedbackRatings: 'orvek_fb_ratings',
  demo: 'orvek_demo',
} as const;

/** Keys of earlier versions, removed at every start. */
export const RETIRED_KEYS = ['riotId', 'orvek_riot_id'] as const;

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Kept for this page life only.
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing stored that could be read back either.
  }
}
