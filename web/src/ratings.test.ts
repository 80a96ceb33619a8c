import { describe, expect, it } from 'vitest';
import { RatingStore, liveReportKey, liveRoundKey, parseRatings, ratingBody, reportKey, roundKey } from './ratings';
import type { Ratings } from './ratings';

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

describe('RatingStore', () => {
  /** A service whose answers the test releases one by one. */
  function rig(initial: Ratings = {}) {
    const pending: ((ok: boolean) => void)[] = [];
    const written: Ratings[] = [];
    const store = new RatingStore(
      initial,
      () => new Promise<boolean>((resolve) => pending.push(resolve)),
      (r) => written.push(r),
    );
    return { store, pending, written };
  }
  const extra = { scope: 'report' as const };

  it('stores each vote at once and marks it accepted when the service takes it', async () => {
    const { store, pending, written } = rig({ other: 'up' });
    const cast = store.cast('report:m', 'up', extra);
    expect(store.vote('report:m')).toBe('up');
    expect(written).toEqual([{ other: 'up', 'report:m': 'up' }]);
    expect(store.isAccepted('report:m')).toBe(false);
    pending[0](true);
    await cast;
    expect(store.isAccepted('report:m')).toBe(true);
  });

  it('a late success of an earlier vote never marks a newer, refused one as saved', async () => {
    const { store, pending } = rig();
    const first = store.cast('round:m:2', 'up', extra);
    const second = store.cast('round:m:2', 'down', extra);
    pending[1](false);
    pending[0](true);
    await Promise.all([first, second]);
    expect(store.vote('round:m:2')).toBe('down');
    expect(store.isAccepted('round:m:2')).toBe(false);
  });

  it('a changed vote loses the earlier acceptance until the service takes it again', async () => {
    const { store, pending } = rig();
    const first = store.cast('k', 'up', extra);
    pending[0](true);
    await first;
    const second = store.cast('k', 'down', extra);
    expect(store.isAccepted('k')).toBe(false);
    pending[1](true);
    await second;
    expect(store.isAccepted('k')).toBe(true);
  });

  it('tells its listeners about every change', async () => {
    const { store, pending } = rig();
    let heard = 0;
    const unsubscribe = store.subscribe(() => heard++);
    const cast = store.cast('k', 'up', extra);
    pending[0](true);
    await cast;
    expect(heard).toBe(2);
    unsubscribe();
    void store.cast('k', 'down', extra);
    expect(heard).toBe(2);
  });
});
