import { describe, expect, it } from 'vitest';

import {
  OVT,
  cardHeader,
  changedBridgeMembers,
  coachBlocks,
  formatScoreForDisplay,
  freshBridgeMemory,
  overlayLang,
  sideTag,
  warningText,
} from './overlay-rules';
import { inlineOverlayScript, toBridgeCopy } from './overlay-build';

describe('formatScoreForDisplay', () => {
  it.each([
    ['0-0', '—'],
    ['?-?', '—'],
    ['? - ?', '—'],
    [' ? ', '—'],
    ['-', '—'],
    ['', '—'],
    [undefined, '—'],
    [null, '—'],
    ['7 - 5', '7 - 5'],
    ['13-11', '13-11'],
    ['0-1', '0-1'],
  ])('%j shows %j', (raw, shown) => {
    expect(formatScoreForDisplay(raw)).toBe(shown);
  });
});

describe('cardHeader', () => {
  it.each([
    { name: 'unknown, 6-5 in round 12 (one round before)', data: { round: 12, score: '6-5' }, score: '6-5' },
    { name: 'unknown, 7-5 in round 12 (this round counted)', data: { round: 12, score: '7-5' }, score: '7-5' },
    { name: 'unknown, 9-5 in round 12 cannot lead there', data: { round: 12, score: '9-5' }, score: '—' },
    { name: 'unknown, spaced 9 - 5 still checked', data: { round: 12, score: ' 9 - 5 ' }, score: '—' },
    { name: 'win keeps 9-5 in round 12', data: { round: 12, score: '9-5', result: 'win' }, score: '9-5' },
    { name: 'loss keeps 9-5 in round 12', data: { round: 12, score: '9-5', result: 'loss' }, score: '9-5' },
    { name: 'unknown without a round keeps the score', data: { score: '9-5' }, score: '9-5' },
    { name: 'unknown in round 0 keeps the score', data: { round: 0, score: '9-5' }, score: '9-5' },
    { name: 'unknown with a fractional round keeps it', data: { round: 2.5, score: '9-5' }, score: '9-5' },
    { name: 'unknown with three-digit numbers keeps it', data: { round: 12, score: '100-5' }, score: '100-5' },
  ])('$name', ({ data, score }) => {
    expect(cardHeader(data, formatScoreForDisplay(data.score)).score).toBe(score);
  });

  it.each([
    ['win', 'win', 'win', '#10b981'],
    ['loss', 'loss', 'loss', '#ef4444'],
    ['draw', 'unknown', 'neutral', '#94a3b8'],
    [undefined, 'unknown', 'neutral', '#94a3b8'],
  ])('result %j is %s with bar %s', (result, kind, bar, color) => {
    expect(cardHeader({ result }, '—')).toEqual({ kind, score: '—', bar, color });
  });
});

describe('coachBlocks', () => {
  const waiting = { visible: true, body: null };
  const hidden = { visible: false, body: null };

  it('shows the result bar alone when the analysis failed, texts or not', () => {
    const data = { aiFailed: true, deathAnalysis: 'x', enemyAnalysis: ['y'], nextRoundSuggestion: 'z' };
    expect(coachBlocks(data)).toEqual({ death: hidden, enemy: hidden, plan: hidden });
  });

  it('waits for every block that has no usable value', () => {
    expect(coachBlocks({ aiFailed: 'true', deathAnalysis: 3, enemyAnalysis: { a: 1 } })).toEqual({
      death: waiting,
      enemy: waiting,
      plan: waiting,
    });
  });

  it.each([
    { name: 'blank death hides it', data: { deathAnalysis: '  ' }, block: 'death', want: hidden },
    { name: 'death text is kept as given', data: { deathAnalysis: ' peek ' }, block: 'death', want: { visible: true, body: ' peek ' } },
    { name: 'empty enemy list hides it', data: { enemyAnalysis: [] }, block: 'enemy', want: hidden },
    { name: 'blank enemy items hide it', data: { enemyAnalysis: [' ', ''] }, block: 'enemy', want: hidden },
    {
      name: 'enemy items trimmed, non-texts dropped',
      data: { enemyAnalysis: [' a ', 7, null, 'b', ' '] },
      block: 'enemy',
      want: { visible: true, body: ['a', 'b'] },
    },
    { name: 'one enemy text is accepted', data: { enemyAnalysis: ' op mid ' }, block: 'enemy', want: { visible: true, body: 'op mid' } },
    { name: 'blank enemy text hides it', data: { enemyAnalysis: ' ' }, block: 'enemy', want: hidden },
    { name: 'plan is trimmed', data: { nextRoundSuggestion: '  eco  ' }, block: 'plan', want: { visible: true, body: 'eco' } },
    { name: 'blank plan hides it', data: { nextRoundSuggestion: '\t' }, block: 'plan', want: hidden },
  ] as const)('$name', ({ data, block, want }) => {
    expect(coachBlocks(data)[block]).toEqual(want);
  });
});

describe('language and side', () => {
  it.each([
    [null, null, 'tr'],
    [null, 'en', 'en'],
    [null, 'EN', 'tr'],
    ['tr', 'en', 'tr'],
    ['en', null, 'en'],
  ] as const)('override %j, stored %j → %s', (override, stored, lang) => {
    expect(overlayLang(override, stored)).toBe(lang);
  });

  it.each([
    ['Attacking', 'en', 'ATTACK', 'attack'],
    ['SALDIRI', 'tr', 'SALDIRI', 'attack'],
    ['attack', 'tr', 'SALDIRI', 'attack'],
    ['Defending', 'tr', 'SAVUNMA', 'defense'],
    ['savunma', 'en', 'DEFENSE', 'defense'],
    ['defense', 'en', 'DEFENSE', 'defense'],
    ['Mixed', 'en', 'MIXED', 'plain'],
  ] as const)('side %j in %s shows %j (%s)', (side, lang, text, style) => {
    expect(sideTag(side, lang)).toEqual({ text, style });
  });

  it('has both languages for every key', () => {
    for (const [key, texts] of Object.entries(OVT)) {
      expect(texts.tr, key).not.toBe('');
      expect(texts.en, key).not.toBe('');
    }
  });
});

describe('bridge state changes', () => {
  it('dispatches the first answer whole, then only changed members, and ignores a repeated seq', () => {
    const memory = freshBridgeMemory();
    const first = { seq: 0, status: null, feedback: null, matchInfo: null, toast: null };
    expect(changedBridgeMembers(memory, first)).toEqual(['status', 'feedback', 'matchInfo', 'toast']);
    expect(changedBridgeMembers(memory, { ...first, seq: 2, feedback: { round: 1 } })).toEqual(['feedback']);
    expect(changedBridgeMembers(memory, { ...first, seq: 2, status: { active: true } })).toEqual([]);
    expect(changedBridgeMembers(memory, { ...first, seq: 3, feedback: { round: 1 } })).toEqual([]);
    expect(changedBridgeMembers(memory, { seq: 4, feedback: { round: 1 } })).toEqual([]);
    expect(changedBridgeMembers(memory, { ...first, seq: 5 })).toEqual(['feedback']);
  });
});

describe('warningText', () => {
  it.each([
    [{ message: 'm', title: 't' }, '⚠️ m'],
    [{ message: '', title: 't' }, '⚠️ t'],
    [{ code: 'x' }, '⚠️ Uyarı'],
  ])('%j', (toast, text) => {
    expect(warningText(toast)).toBe(text);
  });
});

describe('page build', () => {
  it('ends every line of the bridge copy in CR LF, once', () => {
    expect(toBridgeCopy('<!doctype html>\n<html>\r\n</html>\n')).toBe('<!doctype html>\r\n<html>\r\n</html>\r\n');
  });

  it('inlines the module as one classic script and refuses code that would end it early', () => {
    const html = '<body>\n<script type="module" src="/src/overlay.ts"></script>\n</body>';
    expect(inlineOverlayScript(html, 'a("$&")\n')).toBe('<body>\n<script>\na("$&")\n</script>\n</body>');
    expect(() => inlineOverlayScript(html, 'x="</SCRIPT>"')).toThrow(/cannot be inlined/);
    expect(() => inlineOverlayScript('<body></body>', 'x')).toThrow(/has no/);
  });
});
