import { describe, expect, it } from 'vitest';

import { commandFailureNotice, matchReportNotice, persistenceNotice, readEndMatch } from './watch-notices';
import { WATCH_TEXTS } from './watch-texts';

describe('readEndMatch', () => {
  const cases = [
    { reply: { action: 'forced', rounds: 4, willReport: true }, title: 'Generating Report', severity: 'info', ms: 8000, marker: true },
    { reply: { action: 'forced', rounds: 0, willReport: false }, title: 'No report data', severity: 'warning', ms: 6000 },
    { reply: { action: 'ignored', reason: 'report_pending', rounds: 9 }, title: 'Report Already In Progress', severity: 'info', ms: 8000, marker: true },
    { reply: { action: 'ignored', reason: 'report_sent' }, shown: true, title: 'Report Ready', severity: 'info', ms: 6000, finish: true },
    { reply: { action: 'ignored', reason: 'report_sent' }, title: 'Report Saved', severity: 'info', ms: 6000, reload: true },
    { reply: { action: 'ignored', reason: 'report_failed' }, title: 'Report Failed', severity: 'error', ms: 6000 },
    { reply: { action: 'ignored', reason: 'report_skipped' }, title: 'No Report For This Mode', severity: 'info', ms: 6000 },
    { reply: { action: 'ignored', reason: 'watch_stopped', rounds: 1 }, title: 'Watching Stopped', severity: 'warning', ms: 8000, message: "Watching stopped — press 'Stop' to get the report for the 1 round." },
    { reply: { action: 'ignored', reason: 'watch_stopped', rounds: 3 }, title: 'Watching Stopped', severity: 'warning', ms: 8000, message: "Watching stopped — press 'Stop' to get the report for the 3 rounds." },
    { reply: { action: 'ignored', reason: 'no_match', rounds: 1 }, title: 'Report Not Available', severity: 'warning', ms: 6000, message: '1 round was collected, but' },
    { reply: { action: 'ignored', reason: 'no_match', rounds: 2 }, title: 'Report Not Available', severity: 'warning', ms: 6000, message: '2 rounds were collected, but' },
    { reply: { action: 'ignored', reason: 'no_match', rounds: 0 }, title: 'Watch a Match First', severity: 'warning', ms: 6000 },
    { reply: null, title: 'Watch a Match First', severity: 'warning', ms: 6000 },
  ];
  for (const c of cases) {
    it(`${JSON.stringify(c.reply)}${c.shown ? ' with a report shown' : ''}: ${c.title}`, () => {
      const r = readEndMatch('en', c.reply, c.shown === true);
      expect(r.notice).toMatchObject({ code: 'report_status', title: c.title, severity: c.severity, durationMs: c.ms });
      if (c.message) expect(r.notice.message.startsWith(c.message)).toBe(true);
      expect([r.marker, r.finish, r.reloadList]).toEqual([c.marker === true, c.finish === true, c.reload === true]);
    });
  }

  it('the Turkish watch_stopped message names the rounds without a plural', () => {
    expect(readEndMatch('tr', { reason: 'watch_stopped', rounds: 3 }, false).notice.message).toBe("İzleme durdu — 3 round'un raporunu almak için 'Durdur'a bas.");
  });
});

describe('command failure notices', () => {
  it('adds the error text, cut to 160 characters, after "Details: "', () => {
    const n = commandFailureNotice('en', 'start', 'x'.repeat(200));
    expect(n).toMatchObject({ code: 'watch_start_failed', title: "Couldn't start watching", severity: 'error', durationMs: 12000 });
    expect(n.message).toBe(`Try again; if it persists, restart ORVEK. Details: ${'x'.repeat(160)}`);
    expect(commandFailureNotice('tr', 'stop', '').message).toBe(WATCH_TEXTS.commandFailed.tr);
    expect(commandFailureNotice('tr', 'stop', '').code).toBe('stop_failed');
  });

  it("words a lost connection in the UI language instead of the browser's own English", () => {
    const lost = new TypeError('Failed to fetch');
    expect(commandFailureNotice('tr', 'start', lost).message).toBe(`${WATCH_TEXTS.commandFailed.tr} Ayrıntı: bağlantı kurulamadı`);
    expect(commandFailureNotice('en', 'start', lost).message).toBe('Try again; if it persists, restart ORVEK. Details: no connection');
    // The back end's own failure texts stay as they are.
    expect(commandFailureNotice('tr', 'start', 'capture_blocked').message).toBe(`${WATCH_TEXTS.commandFailed.tr} Ayrıntı: capture_blocked`);
  });
});

describe('report and persistence notices', () => {
  it('a report tells where it can be read', () => {
    expect(matchReportNotice('en', true, '').message).toBe('Full match summary shown below.');
    expect(matchReportNotice('en', false, 'a-1').message).toMatch(/^Your previous match's report is ready/);
    expect(matchReportNotice('en', false, '').message).toMatch(/wasn't saved/);
  });

  it('a failed save names the shortened match id, with or without a message', () => {
    expect(persistenceNotice('en', { matchId: '0123456789abcdef', message: 'Quota full.', code: 'x' })).toMatchObject({
      code: 'persist_0123456789abcdef',
      title: "Match couldn't be saved",
      message: 'Quota full. Match ID: 01234567…',
      severity: 'error',
      durationMs: 10000,
    });
    expect(persistenceNotice('tr', { matchId: 'abcdefghij', code: 'http_500', title: 'Kayıt' })).toMatchObject({ title: 'Kayıt', message: 'Sunucu kaydı başarısız (http_500). Maç ID: abcdefgh…' });
  });
});
