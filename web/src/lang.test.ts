import { describe, expect, it } from 'vitest';
import { normalizeLang } from './lang';

describe('normalizeLang', () => {
  it.each([
    ['en', 'en'],
    [' EN ', 'en'],
    ['tr', 'tr'],
    ['de', 'tr'],
    ['', 'tr'],
    ['english', 'tr'],
  ])('maps %j to %j', (input, expected) => {
    expect(normalizeLang(input)).toBe(expected);
  });

  it('treats non-text values as Turkish', () => {
    for (const value of [undefined, null, 1, {}, ['en']]) {
      expect(normalizeLang(value)).toBe('tr');
    }
  });
});
