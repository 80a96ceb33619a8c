// The back end treats every language other than "en" as Turkish; the pages
// follow the same rule so a stored or pushed value can never select a third,
// untranslated text set.
export type Lang = 'tr' | 'en';

export function normalizeLang(value: unknown): Lang {
  if (typeof value !== 'string') return 'tr';
  return value.trim().toLowerCase() === 'en' ? 'en' : 'tr';
}
