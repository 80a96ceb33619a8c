import { describe, expect, it } from 'vitest';
import { localeFromReply, localeLanguageName, localeWarningDue } from './client-locale';

describe('localeWarningDue', () => {
  const cases = [
    { name: 'Turkish client', locale: 'tr_TR', dismissed: null, due: false },
    { name: 'English in capitals', locale: 'EN_US', dismissed: null, due: false },
    { name: 'German', locale: 'de_DE', dismissed: null, due: true },
    { name: 'German, dismissed', locale: 'de_DE', dismissed: 'de_DE', due: false },
    { name: 'dismissed German, now Brazilian', locale: 'pt_BR', dismissed: 'de_DE', due: true },
    { name: 'padded locale against a padded dismissal', locale: ' de_DE ', dismissed: 'de_DE ', due: false },
    { name: 'three letters and a four-character region', locale: 'fil_Latn', dismissed: null, due: true },
    { name: 'plain word', locale: 'german', dismissed: null, due: false },
    { name: 'hyphen instead of "_"', locale: 'de-DE', dismissed: null, due: false },
    { name: 'region too long', locale: 'de_DEUTS', dismissed: null, due: false },
    { name: 'no locale', locale: null, dismissed: null, due: false },
    { name: 'empty', locale: '', dismissed: null, due: false },
  ];
  for (const c of cases) {
    it(c.name, () => expect(localeWarningDue(c.locale, c.dismissed)).toBe(c.due));
  }
});

describe('localeFromReply', () => {
  it('takes a text and nothing else', () => {
    expect(localeFromReply('de_DE')).toBe('de_DE');
    expect([null, undefined, 3, { locale: 'de_DE' }].map(localeFromReply)).toEqual([null, null, null, null]);
  });
});

describe('localeLanguageName', () => {
  it('names the language in the UI language', () => {
    expect(localeLanguageName('de_DE', 'en')).toBe('German (Germany)');
    expect(localeLanguageName('de_DE', 'tr')).toBe('Almanca (Almanya)');
  });
  it('falls back to the locale when the platform cannot name it', () => {
    expect(localeLanguageName('1x_!!', 'en')).toBe('1x_!!');
  });
});
