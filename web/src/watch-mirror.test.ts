import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  ANALYZING_MAX_MS,
  StopBusyGuard,
  applyMatchFacts,
  applyRoundFeedback,
  applyStatusUpdate,
  bandAfterReportFailed,
  bandAfterReportSaved,
  belongsToWatch,
  cardScore,
  emptyStateKind,
  freshMirror,
  hydrateFromWatchStatus,
  listForm,
  markerAfterErrorToast,
  orderedNotices,
  readWatchStatus,
  reportHasContent,
} from './watch-mirror';
import type { WatchMirror } from './watch-mirror';

const T0 = 1_000_000;
const waiting = (over: Partial<WatchMirror> = {}): WatchMirror => ({ ...freshMirror('waiting'), ...over });

describe('belongsToWatch', () => {
  it.each([
    { gen: 5, session: 5, status: 'active', mine: true },
    { gen: 4, session: 5, status: 'finished', mine: false },
    { gen: 4, session: 5, status: 'active', mine: false },
    { gen: undefined, session: 5, status: 'active', mine: false },
    { gen: undefined, session: 5, status: 'finished', mine: true },
    { gen: 5, session: null, status: 'waiting', mine: false },
    { gen: 5, session: null, status: 'idle', mine: true },
    { gen: 0, session: 0, status: 'active', mine: false },
    { gen: 2.5, session: 2.5, status: 'finished', mine: true },
    { gen: 2 ** 60, session: 2 ** 60, status: 'active', mine: false },
  ] as const)('gen $gen, following $session while $status: $mine', ({ gen, session, status, mine }) => {
    expect(belongsToWatch(gen, session, status)).toBe(mine);
  });
});

describe('listForm', () => {
  it.each([
    ['Jett A | Omen mid\nCypher B', ['Jett A', 'Omen mid', 'Cypher B']],
    ['a|b', ['a|b']],
    ['  \n | ', []],
    [[' x ', '', 3, 'y'], ['x', 'y']],
    [42, []],
    [null, []],
  ])('%j', (value, items) => {
    expect(listForm(value)).toEqual(items);
  });
});

describe('round-feedback', () => {
  it('a survived round adds a tile and the score but no card, and ends the marker of that round', () => {
    const m = waiting({ analyzing: { round: 4, since: T0 } });
    const next = applyRoundFeedback(m, { result: 'win', round: 4, died: false, score: '3-1' }, T0 + 1000)!;
    expect(next.rounds).toEqual([{ round: 4, won: true }]);
    expect(next.feedbacks).toEqual([]);
    expect(next.score).toBe('3-1');
    expect(next.analyzing).toBeNull();
  });

  it('a death round with coach content makes a card that keeps the enemy text and its pieces', () => {
    const next = applyRoundFeedback(
      waiting(),
      { result: 'loss', round: 6, died: true, score: '2-4', deathAnalysis: 'Peeked alone.', enemyAnalysis: 'Jett A | Omen mid\nCypher B', nextRoundSuggestion: 'Play with a trade.' },
      T0,
    )!;
    const card = next.feedbacks[0];
    expect(card).toMatchObject({ type: 'loss', text: 'Peeked alone.', round: 6, won: false, score: '2-4', noAnalysis: false });
    expect(listForm(card.feedbackData.enemyPatterns)).toEqual(['Jett A', 'Omen mid', 'Cypher B']);
    expect(card.feedbackData.nextRoundPlan).toBe('Play with a trade.');
  });

  it.each([
    { name: 'aiFailed', payload: { died: true, aiFailed: true, deathAnalysis: 'text that must not show' } },
    { name: 'blank texts', payload: { died: true, deathAnalysis: '   ', nextRoundSuggestion: '', enemyAnalysis: [' '] } },
    { name: 'no texts at all', payload: { result: 'unknown' } },
  ])('$name: a card without content, flagged noAnalysis', ({ payload }) => {
    const card = applyRoundFeedback(waiting(), payload, T0)!.feedbacks[0];
    expect(card.noAnalysis).toBe(true);
    expect(card.text).toBe('');
    expect(card.feedbackData).toEqual({ deathAnalysis: '', enemyPatterns: '', nextRoundPlan: '' });
  });

  it('a death the program could not confirm counts as a round with its score but makes no card', () => {
    const m = waiting({ rounds: [{ round: 1, won: false }] });
    const next = applyRoundFeedback(m, { result: 'loss', round: 2, died: true, score: '0-2', deathAnalysis: '', deathEvidence: 'suspect' }, T0)!;
    expect(next.rounds).toEqual([{ round: 1, won: false }, { round: 2, won: false }]);
    expect(next.feedbacks).toEqual([]);
    expect(next.score).toBe('0-2');
  });

  it('the plan stands for the text when there is no death text; the round counts on without a number', () => {
    const m = waiting({ rounds: [{ round: 1, won: true }, { round: 2, won: false }] });
    const next = applyRoundFeedback(m, { died: true, nextRoundSuggestion: 'Hold B.' }, T0)!;
    expect(next.feedbacks[0]).toMatchObject({ text: 'Hold B.', round: 3, won: null, type: 'loss' });
    expect(next.score).toBe('0-0');
  });

  it('a payload that is not an object is refused', () => {
    for (const payload of [null, 'x', 3, undefined]) expect(applyRoundFeedback(waiting(), payload, T0)).toBeNull();
  });

  it('a card for an older round keeps the marker; the same, a later or an unnumbered one ends it', () => {
    const m = waiting({ analyzing: { round: 7, since: T0 } });
    const cases = [
      { round: 6, kept: true },
      { round: 7, kept: false },
      { round: 8, kept: false },
      { round: undefined, kept: false },
    ];
    for (const c of cases) {
      const next = applyRoundFeedback(m, { died: true, round: c.round }, T0 + 1000)!;
      expect(next.analyzing !== null, `round ${c.round}`).toBe(c.kept);
    }
  });
});

describe('status-update', () => {
  it('moves the status and keeps the last non-warning status of the back end', () => {
    const cases = [
      { from: 'idle', status: 'detected', to: 'active', backend: 'detected' },
      { from: 'finished', status: 'waiting', to: 'active', backend: 'waiting' },
      { from: 'active', status: 'finished', to: 'finished', backend: 'finished' },
      { from: 'active', status: 'warning', to: 'active', backend: 'watching' },
      { from: 'waiting', status: 'something_else', to: 'waiting', backend: 'something_else' },
    ] as const;
    for (const c of cases) {
      const next = applyStatusUpdate({ ...freshMirror('idle'), status: c.from, backendStatus: 'watching' }, { status: c.status }, T0);
      expect([next.status, next.backendStatus], JSON.stringify(c)).toEqual([c.to, c.backend]);
    }
  });

  it('"watching" marks a match as seen; "finished" with reportPending starts the report band', () => {
    expect(applyStatusUpdate(waiting(), { status: 'watching' }, T0).matchSeen).toBe(true);
    expect(applyStatusUpdate(waiting(), { status: 'finished', reportPending: true }, T0).reportBand).toBe('pending');
    expect(applyStatusUpdate(waiting(), { status: 'finished', reportPending: 'yes' }, T0).reportBand).toBeNull();
  });

  it('warnings: the same one twice is one line, a clear of the last leaves none, order is by severity then arrival', () => {
    let m = waiting({ status: 'active' });
    m = applyStatusUpdate(m, { status: 'warning', code: 'black_frame', message: 'Black frames', severity: 'info' }, T0);
    const same = applyStatusUpdate(m, { status: 'warning', code: 'black_frame', message: 'Black frames', severity: 'info' }, T0);
    expect(same.watchNotices).toBe(m.watchNotices);
    m = applyStatusUpdate(m, { status: 'warning', code: 'capture_stalled', message: 'Stalled', severity: 'warning' }, T0);
    m = applyStatusUpdate(m, { status: 'warning', code: 'watch_panic', message: 'Panic', severity: 'error' }, T0);
    m = applyStatusUpdate(m, { status: 'warning', code: 'ocr_unavailable', message: 'No OCR' }, T0);
    expect(orderedNotices(m.watchNotices).map((n) => n.code)).toEqual(['watch_panic', 'capture_stalled', 'ocr_unavailable', 'black_frame']);
    expect(applyStatusUpdate(m, { status: 'warning', code: 'x', message: '   ' }, T0).watchNotices).toBe(m.watchNotices);
    for (const code of ['black_frame', 'capture_stalled', 'watch_panic']) m = applyStatusUpdate(m, { status: 'warning_clear', code }, T0);
    expect(m.watchNotices).toHaveLength(1);
    m = applyStatusUpdate(m, { status: 'warning_clear', code: 'ocr_unavailable' }, T0);
    expect(m.watchNotices).toBeNull();
    expect(m.status).toBe('active');
  });

  it('the analyzing marker: a new round restarts it, the same round keeps its start, an expired one is dropped', () => {
    let m = applyStatusUpdate(waiting(), { status: 'watching', analyzingRound: 7 }, T0);
    expect(m.analyzing).toEqual({ round: 7, since: T0 });
    m = applyStatusUpdate(m, { status: 'watching', analyzingRound: 7 }, T0 + 5000);
    expect(m.analyzing).toEqual({ round: 7, since: T0 });
    expect(applyStatusUpdate(m, { status: 'watching' }, T0 + 6000).analyzing).toEqual({ round: 7, since: T0 });
    expect(applyStatusUpdate(m, { status: 'watching' }, T0 + ANALYZING_MAX_MS).analyzing).toBeNull();
    m = applyStatusUpdate(m, { status: 'watching', analyzingRound: 8 }, T0 + 7000);
    expect(m.analyzing).toEqual({ round: 8, since: T0 + 7000 });
  });

  it('match facts pass through the normalisers; empty ones keep what is known', () => {
    let m = applyStatusUpdate(waiting(), { status: 'watching', map: 'ascent', agent: 'KAY/O', side: 'Attacking', mode: 'competitive' }, T0);
    expect([m.map, m.agent, m.side, m.mode]).toEqual(['Ascent', 'KAY/O', 'attack', 'competitive']);
    m = applyStatusUpdate(m, { status: 'watching', map: '', side: 'saldırı' }, T0);
    expect([m.map, m.side]).toEqual(['Ascent', 'attack']);
    const same = applyMatchFacts(m, { map: 'Ascent' });
    expect(same).toBe(m);
    expect(applyMatchFacts(m, { score: '5-3' }).score).toBe('5-3');
  });
});

describe('error-toast and the analyzing marker', () => {
  it.each([
    ['quota_exceeded', false],
    ['capture_stalled', true],
    ['fse_exclusive', true],
    ['auth_refresh_unanswered', true],
    ['close_minimized', true],
    [undefined, false],
  ])('%s keeps it: %s', (code, kept) => {
    const marker = { round: 3, since: T0 };
    expect(markerAfterErrorToast(marker, code, T0 + 1) === marker).toBe(kept);
  });
});

describe('the report band', () => {
  it('only a pending band moves on', () => {
    expect(bandAfterReportFailed('pending', true)).toBe('failed_queued');
    expect(bandAfterReportFailed('pending', 'true')).toBe('failed');
    expect(bandAfterReportFailed('saved', true)).toBe('saved');
    expect(bandAfterReportFailed(null, true)).toBeNull();
    expect(bandAfterReportSaved('pending')).toBe('saved');
    expect(bandAfterReportSaved('failed')).toBe('failed');
  });
});

describe('watch_status', () => {
  it('is refused unless watching is a boolean', () => {
    for (const reply of [{ watching: 'yes' }, null, 'true', { roundCount: 3 }]) expect(readWatchStatus(reply)).toBeNull();
  });

  it('reads every field defensively', () => {
    expect(readWatchStatus({ watching: true, watchGen: 7, matchConfirmed: 'true', roundCount: 4.9, exitPending: { roundCount: -2, score: 9 }, map: 'bind', side: 'defending', score: 3 })).toEqual({
      watching: true,
      watchGen: 7,
      matchConfirmed: false,
      roundCount: 4,
      exitPending: { roundCount: 0, score: '' },
      lastStatusMsg: '',
      map: 'Bind',
      agent: '',
      side: 'defense',
      mode: '',
      score: '',
    });
    expect(readWatchStatus({ watching: false, watchGen: -1 })?.watchGen).toBeNull();
  });

  it('hydration takes a score that looks like one, else the exit score, else keeps its own', () => {
    const cases = [
      { score: '12-10', exit: null, shown: '12-10' },
      { score: '12 - 10', exit: null, shown: '12 - 10' },
      { score: '?-?', exit: { roundCount: 5, score: '3-2' }, shown: '3-2' },
      { score: '?-?', exit: null, shown: '0-0' },
      { score: '123-1', exit: { roundCount: 0, score: 'x' }, shown: '0-0' },
    ];
    for (const c of cases) {
      const status = readWatchStatus({ watching: true, score: c.score, exitPending: c.exit, roundCount: 9 })!;
      const m = hydrateFromWatchStatus(freshMirror('idle'), status, false);
      expect(m.score, c.score).toBe(c.shown);
      expect(m).toMatchObject({ status: 'active', hydratedRoundCount: 9, matchSeen: true, backendStatus: 'waiting' });
    }
  });

  it('hydration runs only on an idle mirror unless forced, and only while watching', () => {
    const status = readWatchStatus({ watching: true, lastStatusMsg: 'Valorant detected', map: 'haven', roundCount: 0 })!;
    const w = waiting();
    expect(hydrateFromWatchStatus(w, status, false)).toBe(w);
    expect(hydrateFromWatchStatus(w, status, true)).toMatchObject({ status: 'active', backendStatus: 'detected', map: 'Haven', matchSeen: false });
    const idle = freshMirror('idle');
    expect(hydrateFromWatchStatus(idle, readWatchStatus({ watching: false })!, true)).toBe(idle);
  });
});

describe('what the layouts show', () => {
  it('the empty-state kind of a finished watch', () => {
    const cases: { m: Partial<WatchMirror>; kind: string }[] = [
      { m: { rounds: [{ round: 1, won: true }], reportBand: 'failed_queued' }, kind: 'result' },
      { m: { report: { summary: 'x' } }, kind: 'result' },
      { m: { reportBand: 'failed_queued' }, kind: 'report_queued' },
      { m: { reportBand: 'pending' }, kind: 'report_pending' },
      { m: { reportBand: 'failed' }, kind: 'report_failed' },
      { m: { reportBand: 'saved' }, kind: 'report_saved' },
      { m: { map: 'Lotus' }, kind: 'no_round' },
      { m: {}, kind: 'no_match' },
    ];
    for (const c of cases) expect(emptyStateKind({ ...freshMirror('idle'), status: 'finished', ...c.m }), JSON.stringify(c.m)).toBe(c.kind);
  });

  it('a report with four empty texts has no card', () => {
    expect(reportHasContent({ summary: '', mistake: '', tendencies: '', adjustment: '', decisionScore: 7 })).toBe(false);
    expect(reportHasContent({ tendencies: 'Rush B' })).toBe(true);
    expect(reportHasContent(null)).toBe(false);
  });

  it.each([
    { won: null, round: 12, score: '5-5', shown: '—' },
    { won: null, round: 12, score: '6-5', shown: '6-5' },
    { won: null, round: 12, score: '5-6', shown: '5-6' },
    { won: false, round: 12, score: '5-5', shown: '5-5' },
    { won: true, round: 1, score: '0-0', shown: '0-0' },
    { won: true, round: 3, score: '? - ?', shown: '—' },
    { won: true, round: 3, score: '-?', shown: '—' },
    { won: false, round: 3, score: '', shown: '—' },
  ])('card score of round $round, won $won, "$score": $shown', ({ won, round, score, shown }) => {
    expect(cardScore(won, round, score)).toBe(shown);
  });
});

describe('StopBusyGuard', () => {
  afterEach(() => vi.useRealTimers());

  it('refuses a second entry while busy and for 1200 ms after release; releaseNow frees it at once', () => {
    vi.useFakeTimers();
    const guard = new StopBusyGuard();
    expect(guard.tryEnter()).toBe(true);
    expect([guard.isBusy(), guard.isInFlight()]).toEqual([true, true]);
    expect(guard.tryEnter()).toBe(false);
    guard.release();
    expect([guard.isBusy(), guard.isInFlight()]).toEqual([true, false]);
    vi.advanceTimersByTime(1199);
    expect(guard.tryEnter()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(guard.tryEnter()).toBe(true);
    guard.releaseNow();
    expect([guard.isBusy(), guard.isInFlight()]).toEqual([false, false]);
    expect(guard.tryEnter()).toBe(true);
  });
});
