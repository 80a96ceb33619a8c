import { describe, expect, it } from 'vitest';
import { liveReportKey, liveRoundKey, parseRatings, ratingBody, reportKey, roundKey } from './ratings';

describe('rating keys', () => {
  it('mark unknown parts with "?"', () => {
    expect(liveReportKey('Ascent', '13-9')).toBe('live-report:Ascent:13-9');
    expect(liveReportKey('', null)).toBe('live-report:?:?');
    expect(liveRoundKey('Bind', 7)).toBe('live-round:Bind:7');
    expect(liveRoundKey(null, undefined)).toBe('live-round:?:?');
    expect(reportKey('m-1')).toBe('report:m-1');
    expect(roundKey('m-1', 3)).toBe('round:m-1:3');
  });
});

describe('parseRatings', () => {
  const cases = [
    { name: 'absent', text: null, out: {} },
    { name: 'not JSON', text: '{up', out: {} },
    { name: 'a list', text: '["up"]', out: {} },
    { name: 'only votes are kept', text: '{"a":"up","b":"down","c":"sideways","d":1}', out: { a: 'up', b: 'down' } },
  ];
  for (const c of cases) it(c.name, () => expect(parseRatings(c.text)).toEqual(c.out));
});

describe('ratingBody', () => {
  it('leaves unknown extra fields out', () => {
    expect(ratingBody('round:m:2', 'down', { scope: 'round', matchId: 'm', round: 2, map: 'Bind', agent: '' })).toEqual({
      ratingKey: 'round:m:2',
      rating: 'down',
      scope: 'round',
      matchId: 'm',
      round: 2,
      map: 'Bind',
    });
    expect(ratingBody('live-report:?:?', 'up', { scope: 'report' })).toEqual({ ratingKey: 'live-report:?:?', rating: 'up', scope: 'report' });
  });
});
