import { describe, expect, it } from 'vitest';
import { failureText, normalizeLang, percentText } from './lang';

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

describe('texts written per language', () => {
  it('puts the percent sign where each language writes it', () => {
    expect(percentText('tr', 43)).toBe('%43');
    expect(percentText('en', 43)).toBe('43%');
  });

  it.each([
    ['Failed to fetch', 'bağlantı kurulamadı', 'no connection'],
    ['TypeError: Failed to fetch', 'bağlantı kurulamadı', 'no connection'],
    ['NetworkError when attempting to fetch resource.', 'bağlantı kurulamadı', 'no connection'],
    ['duplicate key value', 'duplicate key value', 'duplicate key value'],
  ])('%j reads %j in Turkish and %j in English', (raw, tr, en) => {
    expect(failureText('tr', raw)).toBe(tr);
    expect(failureText('en', raw)).toBe(en);
  });
});
