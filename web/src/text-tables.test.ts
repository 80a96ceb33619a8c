// Every text a view shows comes in both languages: each table row has a
// Turkish and an English text, both with the same placeholders, and no
// English text carries a letter only Turkish writes (a sign it was never
// translated).
import { describe, expect, it } from 'vitest';
import overlayTexts from './overlay-texts.json';
import { HISTORY_TEXTS } from './history-texts';
import { PROBLEM_AREA_TEXTS } from './progress-stats';
import { SETTINGS_TEXTS } from './settings-texts';
import { SETUP_GUIDE_TEXTS } from './SetupGuide';
import { SHELL_TEXTS } from './shell-texts';
import { FAQS } from './SupportFaq';
import { SUPPORT_TEXTS } from './support-texts';
import { UI_TEXTS } from './ui-texts';
import { WATCH_TEXTS } from './watch-texts';

type Row = { table: string; key: string; tr: string; en: string };

const pairs = (table: string, texts: Readonly<Record<string, { tr: string; en: string }>>): Row[] =>
  Object.entries(texts).map(([key, t]) => ({ table, key, tr: t.tr, en: t.en }));
const tuples = (table: string, texts: Readonly<Record<string, readonly [string, string]>>): Row[] =>
  Object.entries(texts).map(([key, [tr, en]]) => ({ table, key, tr, en }));

const ROWS: Row[] = [
  ...Object.keys(UI_TEXTS.tr).map((key) => ({ table: 'UI_TEXTS', key, tr: UI_TEXTS.tr[key as keyof typeof UI_TEXTS.tr], en: UI_TEXTS.en[key as keyof typeof UI_TEXTS.en] })),
  ...pairs('SHELL_TEXTS', SHELL_TEXTS),
  ...pairs('WATCH_TEXTS', WATCH_TEXTS),
  ...pairs('HISTORY_TEXTS', HISTORY_TEXTS),
  ...pairs('PROBLEM_AREA_TEXTS', PROBLEM_AREA_TEXTS),
  ...pairs('overlay-texts.json', overlayTexts),
  ...tuples('SETTINGS_TEXTS', SETTINGS_TEXTS),
  ...tuples('SUPPORT_TEXTS', SUPPORT_TEXTS),
  ...tuples('SETUP_GUIDE_TEXTS', SETUP_GUIDE_TEXTS),
  ...FAQS.flatMap((faq, i) => [
    { table: 'FAQS', key: `${i}.question`, tr: faq.question[0], en: faq.question[1] },
    { table: 'FAQS', key: `${i}.answer`, tr: faq.answer('orvek.example')[0], en: faq.answer('orvek.example')[1] },
  ]),
];

// English texts that name something written in Turkish on purpose.
const TURKISH_ON_PURPOSE: Readonly<Record<string, string>> = {
  // The website's own button, quoted as the player will see it there.
  'UI_TEXTS.verifyEmailOpening': 'Yeni kod gönder',
};

const TURKISH_ONLY = /[çğıöşüÇĞİÖŞÜ]/;
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
// English inflects the words after a count; Turkish keeps them in the text.
const ENGLISH_PLURALS = new Set(['rounds', 'roundsWere']);
const samePlaceholders = (r: Row) => placeholders(r.tr).join() === placeholders(r.en).filter((p) => !ENGLISH_PLURALS.has(p)).join();

describe('the text tables', () => {
  it('the two languages of the shared table have the same keys in the same order', () => {
    expect(Object.keys(UI_TEXTS.en)).toEqual(Object.keys(UI_TEXTS.tr));
  });

  it('every row has a Turkish and an English text with the same placeholders', () => {
    const faults = ROWS.filter((r) => !r.tr.trim() || !r.en.trim() || !samePlaceholders(r));
    expect(faults.map((r) => `${r.table}.${r.key}`)).toEqual([]);
  });

  it('no English text has a letter only Turkish writes', () => {
    const faults = ROWS.filter((r) => {
      const allowed = TURKISH_ON_PURPOSE[`${r.table}.${r.key}`];
      return TURKISH_ONLY.test(allowed ? r.en.replace(allowed, '') : r.en);
    });
    expect(faults.map((r) => `${r.table}.${r.key}: ${r.en}`)).toEqual([]);
  });

  it('catches the faults it looks for', () => {
    expect(TURKISH_ONLY.test('OVERLAYÖNİZLEME')).toBe(true);
    expect(TURKISH_ONLY.test("A Main'de 3 kez öldün")).toBe(true);
    expect(TURKISH_ONLY.test('Died 3 times at A Main')).toBe(false);
    expect(placeholders('Round {n} of {dirs}')).toEqual(['dirs', 'n']);
  });
});
