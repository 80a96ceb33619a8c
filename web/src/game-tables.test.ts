import { describe, expect, it } from 'vitest';
import { AGENTS, MAPS, normalizeAgent, normalizeMap, normalizeSide, withLocative } from './game-tables';
import { UI_TEXTS, formatText } from './ui-texts';

describe('withLocative', () => {
  it.each([
    ['Bind', "Bind'da"],
    ['A Main', "A Main'de"],
    ['Market', "Market'te"],
    ['B Long', "B Long'da"],
    ['Split', "Split'te"],
    ['Lotus', "Lotus'ta"],
    ['B Showers', "B Showers'ta"],
    ['A2', "A2'da"],
    ['Icebox', "Icebox'ta"],
    ['  Heaven ', "Heaven'de"],
    ['', ''],
  ])('%j gives %j', (place, expected) => {
    expect(withLocative(place)).toBe(expected);
  });
});

describe('normalisers', () => {
  it.each([
    [normalizeMap, 'ICEBOX', 'Icebox'],
    [normalizeMap, '  ', ''],
    [normalizeMap, 'new map', 'New map'],
    [normalizeAgent, 'KAYO', 'KAY/O'],
    [normalizeAgent, 'kay/o', 'KAY/O'],
    [normalizeAgent, ' jett ', 'Jett'],
    [normalizeAgent, 'newagent', 'Newagent'],
    [normalizeSide, 'Defenders', 'defense'],
    [normalizeSide, 'attacking', 'attack'],
    [normalizeSide, 'defence', 'defense'],
    [normalizeSide, 'saldırı', ''],
  ] as const)('%o(%j) gives %j', (fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });

  it('treats absent names as empty', () => {
    for (const fn of [normalizeMap, normalizeAgent, normalizeSide]) expect(fn(undefined)).toBe('');
  });
});

describe('tables', () => {
  it('hold every agent and map once, with image identifiers', () => {
    for (const [table, size] of [[AGENTS, 29], [MAPS, 14]] as const) {
      expect(table).toHaveLength(size);
      expect(new Set(table.map((e) => e.name.toLowerCase())).size).toBe(size);
      for (const e of table) expect(e.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    }
  });

  it('gives both languages the same 167 keys in the same order, none empty', () => {
    expect(Object.keys(UI_TEXTS.tr)).toHaveLength(167);
    expect(Object.keys(UI_TEXTS.en)).toEqual(Object.keys(UI_TEXTS.tr));
    for (const lang of ['tr', 'en'] as const) for (const text of Object.values(UI_TEXTS[lang])) expect(text.trim()).not.toBe('');
  });

  it('fills the placeholders it is given and keeps the others', () => {
    expect(formatText(UI_TEXTS.en.fsePartial, { n: 2 })).toMatch(/^Display mode set to 'Windowed Fullscreen' for 2 account/);
    expect(formatText('{n} and {r}', { n: 1 })).toBe('1 and {r}');
  });
});
