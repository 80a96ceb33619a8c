// The page's own console lines follow the UI language: a player who runs the
// window in English and opens its console reads English, one in Turkish reads
// Turkish. The root view sets the language as it changes.
import type { Lang } from './lang';

let current: Lang = 'tr';

export function setConsoleLang(lang: Lang): void {
  current = lang;
}

/** The Turkish or the English form of a console line, by the UI language of the moment. */
export function consoleLine(tr: string, en: string): string {
  return current === 'en' ? en : tr;
}
