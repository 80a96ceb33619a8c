import { ACCESS_TOKEN, AccountStub, signedInStorage } from './account-stub';
import { routeAsk, routeRatings } from './service-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubReply } from './shell-stub';
import type { Page } from '@playwright/test';

// The watch view against the stub shell: starting and stopping, the watch
// found again after a reload, the events of the watch loop, the report
// button, the coach-card guide and the display-mode fix.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const SIGNED_IN = signedInStorage();
const NOT_WATCHING: StubReply = { ok: { watching: false } };

async function openWatch(page: Page, replies: Record<string, StubReply> = {}, storage: Record<string, string> = {}, clock = true) {
  if (clock) await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page);
  const shell = await ShellStub.install(page, { storage: { ...SIGNED_IN, ...storage }, replies: { watch_status: NOT_WATCHING, ...replies } });
  await page.goto('/index.html');
  await page.getByRole('navigation').getByRole('button', { name: /Watch Match|Maçı İzle/ }).click();
  await shell.listening('round-feedback');
  // From here on the page's time moves only when a test moves it.
  if (clock) await page.clock.pauseAt(new Date('2026-03-01T12:01:00Z'));
  return { shell, account };
}

const view = (page: Page) => page.locator('section[data-view="watch-match"]');
const toast = (page: Page, title: string) => page.locator('.toast').filter({ has: page.getByText(title, { exact: true }) });
const startButton = (page: Page) => page.getByRole('button', { name: 'WATCH MATCH', exact: true });
const stopButton = (page: Page) => page.getByRole('button', { name: 'Stop', exact: true });
const reportButton = (page: Page) => page.locator('.report-button');

async function startWatching(page: Page, shell: ShellStub) {
  await startButton(page).click();
  await expect(view(page)).toHaveAttribute('data-layout', 'live');
  await shell.push('status-update', { status: 'watching' });
  await expect(view(page)).toHaveAttribute('data-status', 'active');
}

test.describe('start', () => {
  test('hands the token over, starts with it, waits in the live layout and reads the display mode again', async ({ page }) => {
    const { shell } = await openWatch(page);
    const modeReads = (await shell.calls('valorant_display_mode')).length;
    await startButton(page).click();
    await expect(view(page)).toHaveAttribute('data-status', 'waiting');
    await expect.poll(() => shell.calls('start_watching')).toEqual([{ cmd: 'start_watching', args: { authToken: ACCESS_TOKEN } }]);
    expect(await shell.calls('update_auth_token')).toContainEqual({ cmd: 'update_auth_token', args: { token: ACCESS_TOKEN } });
    expect((await shell.calls('valorant_display_mode')).length).toBe(modeReads + 1);
    await expect(page.locator('.live-backend')).toHaveText('Waiting for Valorant...');
    await expect(page.locator('[data-item="valorant"]')).toHaveClass('chk-open');
    await shell.push('status-update', { status: 'detected' });
    await expect(page.locator('.live-backend')).toHaveText('Valorant detected');
    await expect(page.locator('[data-item="valorant"]')).toHaveClass('chk-done');
    await shell.push('match-info-detected', { map: 'ascent', agent: 'jett', side: 'defending' });
    await expect(page.locator('[data-item="match"]')).toHaveText(/Match detected · Ascent · Jett/);
  });

  test('without a session token: the sign-in notice, back to the start layout, and nothing sent to the back end', async ({ page }) => {
    // A stored session whose access token is missing: signed in, but with no token to hand over.
    const session = JSON.parse(SIGNED_IN['sb-127-auth-token']);
    const { shell } = await openWatch(page, {}, { 'sb-127-auth-token': JSON.stringify({ ...session, access_token: '' }) });
    await startButton(page).click();
    await expect(toast(page, 'Sign-in required')).toBeVisible();
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
    const commands = await shell.commands();
    expect(commands).not.toContain('start_watching');
    expect(commands).not.toContain('update_auth_token');
  });

  test('a failed start goes back to the start layout with the error text', async ({ page }) => {
    await openWatch(page, { start_watching: { err: 'capture init failed' } });
    await startButton(page).click();
    await expect(toast(page, "Couldn't start watching")).toContainText('Try again; if it persists, restart ORVEK. Details: capture init failed');
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
  });

  test.describe('"already_watching"', () => {
    const cases = [
      { name: 'synced', status: { ok: { watching: true, watchGen: 3, roundCount: 2, score: '1-1' } }, title: 'Already Watching', message: 'still watching this match', layout: 'live', forced: false },
      { name: 'ended', status: NOT_WATCHING, title: 'Watch Status', message: 'Watching just closed', layout: 'start', forced: false },
      { name: 'unknown', status: { ok: { watching: 'yes' } }, title: 'Watch Status', message: "couldn't be read", layout: 'start', forced: true },
    ];
    for (const c of cases) {
      test(`${c.name}: resynchronised; the next start is forced only after an unreadable status`, async ({ page }) => {
        const { shell } = await openWatch(page, { start_watching: { err: 'already_watching' } });
        await shell.setReply('watch_status', c.status);
        await startButton(page).click();
        await expect(toast(page, c.title)).toContainText(c.message);
        await expect(view(page)).toHaveAttribute('data-layout', c.layout);
        expect((await shell.calls('watch_status')).at(-1)?.args).toEqual({});
        if (c.layout === 'live') {
          await expect(page.locator('.resync-note')).toBeVisible();
          return;
        }
        await shell.setReply('start_watching', { ok: null });
        await startButton(page).click();
        await expect.poll(async () => (await shell.calls('start_watching')).at(-1)?.args).toEqual(c.forced ? { authToken: ACCESS_TOKEN, force: true } : { authToken: ACCESS_TOKEN });
      });
    }
  });
});

test.describe('stop', () => {
  test('a stale stop keeps watching, explains it, and the next press works at once', async ({ page }) => {
    const { shell } = await openWatch(page, { stop_watching: { ok: 'Stale stop ignored' } });
    await startWatching(page, shell);
    await stopButton(page).click();
    await expect(toast(page, 'Still Watching')).toContainText('press Stop again in a second');
    await expect(view(page)).toHaveAttribute('data-status', 'active');
    await shell.setReply('stop_watching', { ok: 'stopped' });
    await stopButton(page).click();
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
    expect(await shell.calls('stop_watching')).toEqual([
      { cmd: 'stop_watching', args: { reason: 'button' } },
      { cmd: 'stop_watching', args: { reason: 'button' } },
    ]);
  });

  test('a second press while the stop runs and within 1200 ms after it is ignored; a start during the stop is refused', async ({ page }) => {
    const { shell } = await openWatch(page, { stop_watching: { hold: true } });
    await startWatching(page, shell);
    await stopButton(page).click();
    await expect(stopButton(page)).toHaveCSS('opacity', '0.65');
    await stopButton(page).click();
    // The back end reports the end before the stop answers: Watch Match is refused meanwhile.
    await shell.push('status-update', { status: 'finished' });
    await startButton(page).click();
    await expect(toast(page, 'Previous Watch Is Closing')).toBeVisible();
    expect(await shell.calls('start_watching')).toHaveLength(1);
    await shell.release('stop_watching', { ok: 'stopped' });
    await startWatching(page, shell);
    await stopButton(page).click();
    expect(await shell.calls('stop_watching')).toHaveLength(1);
    await page.clock.runFor(1200);
    await shell.setReply('stop_watching', { ok: 'stopped' });
    await stopButton(page).click();
    await expect.poll(async () => (await shell.calls('stop_watching')).length).toBe(2);
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
  });
});

test.describe('Generate Report', () => {
  test('each answer of end_match_now reads as its notice', async ({ page }) => {
    const { shell, account } = await openWatch(page);
    await startWatching(page, shell);
    const cases = [
      { reply: { action: 'forced', rounds: 0, willReport: false }, title: 'No report data', message: 'no round data was collected' },
      { reply: { action: 'ignored', reason: 'report_failed' }, title: 'Report Failed', message: 'had failed' },
      { reply: { action: 'ignored', reason: 'report_skipped' }, title: 'No Report For This Mode', message: "aren't generated" },
      { reply: { action: 'ignored', reason: 'watch_stopped', rounds: 1 }, title: 'Watching Stopped', message: 'report for the 1 round.' },
      { reply: { action: 'ignored', reason: 'watch_stopped', rounds: 3 }, title: 'Watching Stopped', message: 'report for the 3 rounds.' },
      { reply: { action: 'ignored', reason: 'no_match', rounds: 2 }, title: 'Report Not Available', message: '2 rounds were collected' },
      { reply: { action: 'ignored', reason: 'no_match', rounds: 0 }, title: 'Watch a Match First', message: 'watch a match first' },
      { reply: { action: 'ignored', reason: 'report_sent' }, title: 'Report Saved', message: 'History tab' },
    ];
    for (const c of cases) {
      await test.step(c.title + ' ' + JSON.stringify(c.reply), async () => {
        await shell.setReply('end_match_now', { ok: c.reply });
        const listReads = account.seen.filter((r) => r.path.startsWith('/rest/v1/analyses')).length;
        await reportButton(page).click();
        await expect(page.locator('.toast')).toHaveCount(1);
        await expect(toast(page, c.title)).toContainText(c.message);
        if (c.reply.reason === 'report_sent') await expect.poll(() => account.seen.filter((r) => r.path.startsWith('/rest/v1/analyses')).length).toBe(listReads + 1);
      });
    }
    await expect(reportButton(page)).toHaveText('Generate Report');
  });

  test('a forced end with a report to come: the button waits 100 s and a second press only says it is on its way', async ({ page }) => {
    const { shell } = await openWatch(page, { end_match_now: { ok: { action: 'forced', rounds: 5, willReport: true } } });
    await startWatching(page, shell);
    await reportButton(page).click();
    await expect(toast(page, 'Generating Report')).toContainText('Match ended — the report is being prepared');
    await expect(reportButton(page)).toHaveText('Generating Report…');
    await expect(reportButton(page)).toHaveCSS('opacity', '0.65');
    await reportButton(page).click();
    await expect(toast(page, 'Generating Report')).toContainText('this can take 1-2 minutes');
    expect(await shell.calls('end_match_now')).toHaveLength(1);
    await page.clock.runFor(100_000);
    await expect(reportButton(page)).toHaveText('Generate Report');
  });

  test('"report_sent" while the report is shown finishes the watch', async ({ page }) => {
    const { shell } = await openWatch(page, { end_match_now: { ok: { action: 'ignored', reason: 'report_sent' } } });
    await startWatching(page, shell);
    await shell.push('watch-reset', { watchGen: 2 });
    await shell.push('match-report', { watchGen: 2, summary: 'Strong defence.' });
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
    // The back end reports the game again: live, with the report still held.
    await shell.push('status-update', { status: 'watching' });
    await expect(view(page)).toHaveAttribute('data-layout', 'live');
    await reportButton(page).click();
    await expect(toast(page, 'Report Ready')).toContainText('shown below');
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
    await expect(page.locator('.watch-report')).toContainText('Strong defence.');
  });
});

test.describe('a reload during a watch', () => {
  const RUNNING: StubReply = { ok: { watching: true, watchGen: 5, matchConfirmed: true, roundCount: 7, score: '4-3', map: 'ascent', agent: 'sova', side: 'attacking' } };
  const cases = [
    { name: 'F5, reload within 5 s', wait: 0, nav: 'key' },
    { name: 'F5, reload after 6 s', wait: 6000, nav: 'reload' },
  ];
  for (const c of cases) {
    test(`${c.name}: nav "${c.nav}", the watch found again with the back end's score and the resync note`, async ({ page }) => {
      // The real clock: the page's fake one hides how the page was loaded.
      const { shell } = await openWatch(page, { watch_status: RUNNING }, {}, false);
      await expect(view(page)).toHaveAttribute('data-status', 'active');
      // The key as the page hears it (a real F5 would also reload the page by itself).
      await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5' })));
      // A key press 6 s ago, without waiting 6 s.
      if (c.wait > 0) await page.evaluate((ms) => sessionStorage.setItem('orvek_reload_key_ts', String(Number(sessionStorage.getItem('orvek_reload_key_ts')) - ms)), c.wait);
      await page.reload();
      await page.getByRole('navigation').getByRole('button', { name: 'Watch Match' }).click();
      await expect.poll(async () => (await shell.calls('watch_status')).map((x) => x.args.nav)).toEqual(['navigate', c.nav]);
      await expect(page.locator('.live-score')).toHaveText('4-3');
      await expect(page.locator('.live-map')).toHaveText('Ascent — Attack');
      await expect(page.locator('.resync-note')).toHaveText('Panel re-synced — round history fills in with the next coach card.');
      await expect(page.locator('.wait-checklist')).toHaveCount(0);
      await shell.listening('round-feedback');
      await shell.push('round-feedback', { result: 'win', round: 8, died: false, score: '5-3' });
      await expect(page.locator('.resync-note')).toHaveCount(0);
      await expect(page.locator('.round-tile')).toHaveText(['8']);
      await expect(page.locator('.live-score')).toHaveText('5-3');
    });
  }
});

test.describe('the live layout', () => {
  test('death and survived cards, aiFailed, enemy bullets and the score rule', async ({ page }) => {
    const { shell } = await openWatch(page);
    await startWatching(page, shell);
    await shell.push('round-feedback', { result: 'win', round: 1, died: false, score: '1-0' });
    await expect(page.locator('.round-tile')).toHaveText(['1']);
    await expect(page.locator('.feedback-card')).toHaveCount(0);

    await shell.push('round-feedback', {
      result: 'loss',
      round: 2,
      died: true,
      score: '1-1',
      deathAnalysis: 'Peeked A Main alone.',
      enemyAnalysis: 'Jett holds A | Omen smokes mid\nCypher B',
      nextRoundSuggestion: 'Wait for a trade.',
    });
    const card = page.locator('.feedback-card');
    await expect(card.locator('.fc-word')).toHaveText('LOSS');
    await expect(card.locator('.fc-score')).toHaveText('1-1');
    await expect(card.locator('.fc-enemy li')).toHaveText(['› Jett holds A', '› Omen smokes mid', '› Cypher B']);
    await expect(card.locator('.fc-death')).toContainText('Peeked A Main alone.');
    await expect(card.locator('.fc-plan')).toContainText('Wait for a trade.');
    await expect(page.locator('.live-card')).not.toContainText('AI analysis');
    await expect(page.locator('.round-tile')).toHaveClass([/tile-won/, /tile-lost/]);

    await shell.push('round-feedback', { result: 'loss', round: 3, died: true, score: '1-2', aiFailed: true, deathAnalysis: 'must not show' });
    await expect(card.locator('.fc-block')).toHaveCount(0);
    await expect(page.locator('.live-card')).toContainText("You died this round — AI analysis wasn't available.");
    await expect(page.locator('.live-card')).not.toContainText('Was this analysis useful?');

    const scoreCases = [
      { score: '5-5', shown: '—' },
      { score: '6-5', shown: '6-5' },
      { score: '5-6', shown: '5-6' },
    ];
    for (const c of scoreCases) {
      await shell.push('round-feedback', { result: 'unknown', round: 12, died: true, score: c.score, deathAnalysis: 'x' });
      await expect(card.locator('.fc-score'), c.score).toHaveText(c.shown);
      await expect(card.locator('.fc-word')).toHaveCount(0);
    }
    await shell.push('round-feedback', 'not an object');
    await expect(page.locator('.round-tile')).toHaveCount(6);
  });

  test('warning lines by severity, folded and cleared; the analyzing line for less than 120 s', async ({ page }) => {
    const { shell } = await openWatch(page);
    await startWatching(page, shell);
    const warn = (code: string, message: string, severity?: string) => shell.push('status-update', { status: 'warning', code, message, severity });
    await warn('black_frame', 'Black frames seen.', 'info');
    await warn('capture_stalled', 'Capture stalled.', 'warning');
    await warn('capture_stalled', 'Capture stalled.', 'warning');
    await warn('watch_panic', 'The watch stopped with an error.', 'error');
    const lines = page.locator('.watch-notice');
    await expect(lines).toHaveText(['The watch stopped with an error.', 'Capture stalled.', 'Black frames seen.']);
    await expect(lines.nth(0)).toHaveCSS('color', 'rgb(245, 158, 11)');
    await expect(lines.nth(2)).toHaveClass(/notice-info/);
    for (const code of ['black_frame', 'capture_stalled', 'watch_panic']) await shell.push('status-update', { status: 'warning_clear', code });
    await expect(lines).toHaveCount(0);

    await shell.push('status-update', { status: 'watching', analyzingRound: 7 });
    const analyzing = page.locator('.analyzing-line');
    await expect(analyzing).toHaveText('Analyzing round 7…');
    await shell.push('error-toast', { code: 'capture_stalled', title: 'Capture', message: 'stalled' });
    await shell.push('round-feedback', { result: 'win', round: 6, died: false });
    await expect(analyzing).toBeVisible();
    await page.clock.runFor(119_000);
    await expect(analyzing).toBeVisible();
    await page.clock.runFor(1_000);
    await expect(analyzing).toHaveCount(0);

    await shell.push('status-update', { status: 'watching', analyzingRound: 9 });
    await expect(analyzing).toHaveText('Analyzing round 9…');
    await shell.push('error-toast', { code: 'quota_exceeded', title: 'Quota', message: 'Quota reached' });
    await expect(analyzing).toHaveCount(0);
  });

  test("an older watch's report is not shown, the history is reloaded; this watch's report is", async ({ page }) => {
    const { shell, account } = await openWatch(page);
    await startWatching(page, shell);
    await shell.push('watch-reset', { watchGen: 5 });
    const listReads = () => account.seen.filter((r) => r.path.startsWith('/rest/v1/analyses')).length;
    const before = listReads();
    await shell.push('match-report', { watchGen: 4, summary: 'Old match.', savedAnalysisId: 'a-1' });
    await expect(toast(page, 'Match Report Ready')).toContainText("Your previous match's report is ready — you can find it in History.");
    await expect(view(page)).toHaveAttribute('data-layout', 'live');
    await page.clock.runFor(1_500);
    await expect.poll(listReads).toBe(before + 1);

    await shell.push('match-report', { watchGen: 5, summary: 'Held B well.', mistake: 'Dry peeks.', tendencies: '', adjustment: 'Trade kills.' });
    await expect(view(page)).toHaveAttribute('data-layout', 'start');
    await expect(toast(page, 'Match Report Ready')).toContainText('Full match summary shown below.');
    const report = page.locator('.watch-report');
    await expect(report.locator('.report-label')).toHaveText(['Overall Match Summary', 'Main Recurring Mistake', 'Suggested Adjustment']);
    await expect(report).not.toContainText('Old match.');
  });

  test('once the match is saved the finished view shows the saved record, the one History and the detail show', async ({ page }) => {
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    const saved = {
      id: 'a-77',
      created_at: '2026-03-01T11:50:00Z',
      raw_result_json: {
        map: 'Ascent',
        agent: 'Sova',
        score: '1-1',
        won: null,
        rounds: [
          { round: 1, result: 'loss', died: true, deathLocation: 'B Heaven' },
          { round: 2, result: 'win', died: false, aliveEvidence: true },
        ],
      },
    };
    const rows: unknown[] = [];
    await AccountStub.install(page, { analyses: { body: rows } });
    const shell = await ShellStub.install(page, { storage: SIGNED_IN, replies: { watch_status: NOT_WATCHING } });
    await page.goto('/index.html');
    await page.getByRole('navigation').getByRole('button', { name: 'Watch Match' }).click();
    await shell.listening('round-feedback');
    await startWatching(page, shell);
    // The events of the watch as they came: a round more than the match had.
    await shell.push('round-feedback', { round: 1, result: 'loss', died: true, score: '0-1', deathAnalysis: 'Peeked alone.' });
    await shell.push('round-feedback', { round: 2, result: 'win', died: false, score: '1-1' });
    await shell.push('round-feedback', { round: 3, result: 'win', died: false, score: '' });
    await expect(view(page).locator('.round-tile')).toHaveCount(3);
    await shell.push('status-update', { status: 'finished', reportPending: true });
    rows.push(saved);
    await shell.push('match-report', { summary: 'Close match.', savedAnalysisId: 'a-77' });
    const outcome = page.locator('.watch-outcome');
    await expect(outcome).toHaveAttribute('data-record', 'live');
    // The list is read again after the report: from then on the view shows the saved match.
    await page.clock.runFor(1_500);
    await expect(outcome).toHaveAttribute('data-record', 'saved');
    const live = {
      score: await outcome.locator('strong').innerText(),
      result: await outcome.locator('.result-pill').innerText(),
      tiles: await outcome.locator('.round-tile').evaluateAll((t) => t.map((e) => [e.textContent, e.className.replace('round-tile', '').trim()])),
    };
    expect(live).toEqual({ score: '1-1', result: 'No result', tiles: [['1', 'tile-lost'], ['2', 'tile-won']] });

    await page.getByRole('navigation').getByRole('button', { name: 'History' }).click();
    const row = page.locator('.match-row');
    await expect(row).toHaveCount(1);
    expect([await row.locator('.match-row-score').innerText(), await row.locator('.result-pill').innerText()]).toEqual([live.score, live.result]);
    await row.click();
    const detail = page.locator('[data-view="match-detail"]');
    expect(await detail.locator('.detail-score').innerText()).toBe(live.score);
    expect(await detail.locator('.detail-header .result-pill').innerText()).toContain(live.result);
    const squares = await detail.locator('.round-square').evaluateAll((t) => t.map((e) => [e.textContent, e.getAttribute('data-result')]));
    expect(squares).toEqual(live.tiles.map(([n, c]) => [n, c === 'tile-won' ? 'w' : c === 'tile-lost' ? 'l' : 'n']));
  });

  test('a finished watch without rounds whose report was queued shows the queued box', async ({ page }) => {
    const { shell } = await openWatch(page);
    await startWatching(page, shell);
    await shell.push('status-update', { status: 'finished', reportPending: true });
    await expect(page.locator('.watch-outcome')).toHaveText(/the analysis report is being prepared/);
    await shell.push('match-report-failed', { queued: true });
    await expect(page.locator('.watch-outcome')).toHaveText(/it's queued and will be resent automatically/);
  });
});

test.describe('the live report and the live round', () => {
  // This watch's facts, a death round with coach content, and its report.
  async function playMatch(shell: ShellStub) {
    await shell.push('watch-reset', { watchGen: 2 });
    await shell.push('status-update', { status: 'watching', map: 'ascent', agent: 'jett', side: 'attacking', mode: 'Competitive' });
    await shell.push('round-feedback', { result: 'loss', round: 3, died: true, score: '1-2', deathAnalysis: 'Peeked A Main alone.' });
  }
  const report = { watchGen: 2, summary: 'Held B well.', mistake: 'Dry peeks.', adjustment: 'Trade kills.', decisionScore: '6,5 of 10' };

  test('the votes reach the service once each with their fields; the row is marked saved only once the service took it', async ({ page }) => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const seen = await routeRatings(page, [{ status: 200, after: held }]);
    const { shell } = await openWatch(page);
    await startWatching(page, shell);
    await playMatch(shell);
    const roundRow = page.locator('[data-rating-key="live-round:Ascent:3"]');
    await expect(roundRow.locator('.rating-label')).toHaveText('Was this analysis useful?');
    await roundRow.getByRole('button', { name: 'Helpful', exact: true }).click();
    await expect(roundRow.locator('.rating-label')).toHaveText('Your choice is marked');
    await expect(roundRow.getByRole('button', { name: 'Helpful', exact: true })).toHaveAttribute('aria-pressed', 'true');
    await expect.poll(() => seen.length).toBe(1);
    release();
    await expect(roundRow.locator('.rating-label')).toHaveText('Your rating is saved');

    await shell.push('match-report', report);
    const reportRow = page.locator('.watch-report [data-rating-key="live-report:Ascent:1-2"]');
    await reportRow.getByRole('button', { name: 'Not helpful' }).click();
    await expect(reportRow.locator('.rating-label')).toHaveText('Your rating is saved');
    await expect(reportRow.getByRole('button', { name: 'Not helpful' })).toHaveCSS('color', 'rgb(239, 68, 68)');
    expect(seen).toEqual([
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: { ratingKey: 'live-round:Ascent:3', rating: 'up', scope: 'round', round: 3, map: 'Ascent', agent: 'Jett' } },
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: { ratingKey: 'live-report:Ascent:1-2', rating: 'down', scope: 'report', map: 'Ascent', agent: 'Jett' } },
    ]);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('orvek_fb_ratings') ?? '{}'))).toEqual({ 'live-round:Ascent:3': 'up', 'live-report:Ascent:1-2': 'down' });
  });

  test("the report's coach question carries the live match as its context; answers are set as text, errors and the countdown shown", async ({ page }) => {
    const seen = await routeAsk(page, [
      { status: 503, body: {} },
      { status: 200, body: { answer: '<script>window.__pwned=1</script><i>Trade</i> your first peek.' } },
      { status: 429, body: { error: 'Too many requests', retryAfter: 2 } },
    ]);
    const { shell } = await openWatch(page);
    await startWatching(page, shell);
    await playMatch(shell);
    await shell.push('match-report', report);
    const panel = page.locator('.watch-report .askc');
    await expect(panel.locator('input[name="ask-coach"]')).toHaveAttribute('placeholder', 'Ask about this report…');
    await panel.locator('input[name="ask-coach"]').fill('what do I fix first?');
    await panel.locator('input[name="ask-coach"]').press('Enter');
    await expect(panel.locator('.askc-status')).toContainText('The AI service is temporarily unavailable — try again shortly.');
    await panel.getByRole('button', { name: 'Try again' }).click();
    await expect(panel.locator('.askc-answer p').nth(1)).toHaveText('<script>window.__pwned=1</script><i>Trade</i> your first peek.');
    await expect(panel.locator('.askc-answer i, .askc-answer script')).toHaveCount(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    const question = {
      question: 'what do I fix first?',
      lang: 'en',
      context: { kind: 'report', map: 'Ascent', agent: 'Jett', side: 'attack', mode: 'Competitive', score: '1-2', summary: 'Held B well.', mistake: 'Dry peeks.', adjustment: 'Trade kills.', decisionScore: 6.5 },
    };
    expect(seen).toEqual([
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: question },
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: question },
    ]);

    await panel.locator('input[name="ask-coach"]').fill('and then?');
    await panel.getByRole('button', { name: 'Ask coach' }).click();
    await expect(panel.locator('.askc-status')).toHaveText('Too many questions in a row — retry in 2s. (Daily limit: 20)');
    await expect(panel.getByRole('button', { name: 'Ask coach' })).toBeDisabled();
    await page.clock.runFor(1_000);
    await expect(panel.locator('.askc-status')).toHaveText('Too many questions in a row — retry in 1s. (Daily limit: 20)');
    await expect(panel.getByRole('button', { name: 'Ask coach' })).toBeDisabled();
    // Each second's timer is set after the render of the last one: move on until it has run.
    await expect
      .poll(async () => {
        await page.clock.runFor(1_000);
        return panel.locator('.askc-status').textContent();
      })
      .toBe('You can retry now.');
    await expect(panel.getByRole('button', { name: 'Ask coach' })).toBeEnabled();
  });
});

test.describe('the coach-card guide', () => {
  const openFullscreenPanel = async (page: Page) => {
    await page.getByRole('button', { name: /Fullscreen via the Xbox Game Bar widget/ }).click();
    return page.locator('.widget-box');
  };

  test('every widget state has its note and its buttons', async ({ page }) => {
    const { shell } = await openWatch(page);
    const cases = [
      { record: null, state: 'unknown', note: "If you can't find ORVEK", button: null },
      { record: { installed: true, deferred: null }, state: 'installed', note: 'is installed on this PC', button: null },
      { record: { installed: true, deferred: 'upgrade' }, state: 'installed', note: 'version check was postponed', button: '🧩 Check now' },
      { record: { installed: false, installing: true }, state: 'installing', note: 'being installed right now', button: null },
      { record: { installed: false, gameBar: false }, state: 'no_gamebar', note: "Xbox Game Bar isn't available", button: null },
      { record: { installed: false, gameBar: true, optedOut: true }, state: 'opted_out', note: 'You removed the ORVEK Game Bar widget', button: '🧩 Reinstall the widget' },
      { record: { installed: false, installing: false, gameBar: true, optedOut: false, deferred: 'install' }, state: 'deferred', note: 'was postponed because Valorant is open', button: '🧩 Try now' },
      { record: { installed: false, gameBar: true, lastLog: { kind: 'failed', detail: 'disk  full' } }, state: 'failed', note: 'Reason: disk full', button: '🧩 Retry the widget install' },
      { record: { installed: false, gameBar: true, lastLog: null }, state: 'not_installed', note: "doesn't appear to be installed", button: '🧩 Retry the widget install' },
    ];
    const box = await openFullscreenPanel(page);
    for (const c of cases) {
      await test.step(c.state, async () => {
        await shell.setReply('widget_status', c.record === null ? { err: 'unavailable' } : { ok: c.record });
        // Closing and opening the panel reads the status again.
        await page.getByRole('button', { name: /Fullscreen via/ }).click();
        await page.getByRole('button', { name: /Fullscreen via/ }).click();
        await expect(box).toHaveAttribute('data-state', c.state);
        await expect(box).toContainText(c.note);
        for (const label of ['🧩 Check now', '🧩 Reinstall the widget', '🧩 Try now', '🧩 Retry the widget install']) {
          await expect(box.getByRole('button', { name: label, exact: true })).toHaveCount(label === c.button ? 1 : 0);
        }
        await expect(box.getByRole('button', { name: /One-click switch/ })).toHaveCount(c.state === 'installed' ? 0 : 1);
      });
    }
    await shell.setReply('widget_status', { ok: { installed: false, gameBar: true, optedOut: true } });
    await page.clock.runFor(3000);
    // Only "started" means an install began; a refusal or a failed start says so.
    const answers: { reply: StubReply; notice: string | null }[] = [
      { reply: { ok: 'started' }, notice: 'Widget installation started in the background' },
      { reply: { ok: 'running' }, notice: 'being installed right now' },
      { reply: { ok: 'failed' }, notice: "The widget installation couldn't be started" },
      { reply: { ok: null }, notice: null },
      { reply: { err: 'boom' }, notice: null },
    ];
    for (const [i, a] of answers.entries()) {
      await test.step(JSON.stringify(a.reply), async () => {
        await shell.setReply('reinstall_widget', a.reply);
        await box.getByRole('button', { name: '🧩 Reinstall the widget' }).click();
        await expect.poll(async () => (await shell.calls('reinstall_widget')).length).toBe(i + 1);
        if (a.notice === null) await expect(box.locator('.widget-notice')).toHaveCount(0);
        else await expect(box.locator('.widget-notice')).toContainText(a.notice);
      });
    }
  });

  test('the status is polled every 3 s while the panel is open and the widget is missing, and stops when installed or closed', async ({ page }) => {
    const { shell } = await openWatch(page, { widget_status: { ok: { installed: false, gameBar: true } } });
    const reads = async () => (await shell.calls('widget_status')).length;
    await page.clock.runFor(9000);
    const atStart = await reads();
    expect(atStart).toBe(1);
    await openFullscreenPanel(page);
    await expect.poll(reads).toBe(2);
    await page.clock.runFor(3000);
    await expect.poll(reads).toBe(3);
    await page.clock.runFor(3000);
    await expect.poll(reads).toBe(4);
    await shell.setReply('widget_status', { ok: { installed: true, deferred: null, upgradeCheck: 'idle' } });
    await page.clock.runFor(3000);
    await expect(page.locator('.widget-box')).toHaveAttribute('data-state', 'installed');
    await page.clock.runFor(9000);
    expect(await reads()).toBe(5);

    await shell.setReply('widget_status', { ok: { installed: false, gameBar: true } });
    await page.getByRole('button', { name: /Fullscreen via/ }).click();
    await page.getByRole('button', { name: /Fullscreen via/ }).click();
    await expect.poll(reads).toBe(6);
    await page.getByRole('button', { name: /Fullscreen via/ }).click();
    await expect(page.locator('.widget-box')).toHaveCount(0);
    await page.clock.runFor(9000);
    expect(await reads()).toBe(6);
  });

  test('the forced install asks first, lists the apps, and sends consent only on confirm', async ({ page }) => {
    const record = {
      installed: false,
      gameBar: true,
      inUse: true,
      gameRunning: false,
      lockingApps: ['Microsoft.XboxGamingOverlay', 'Microsoft.XboxGamingOverlay', 'Discord'],
      lastLog: { kind: 'failed', detail: 'resources  \n in use' },
    };
    const { shell } = await openWatch(page, { widget_status: { ok: record }, force_reinstall_widget: { ok: 'not_in_use' } });
    const box = await openFullscreenPanel(page);
    await expect(box).toContainText('Reason: resources in use');
    await box.getByRole('button', { name: '🧩 Close apps and install…' }).click();
    await expect(box.locator('.widget-apps li')).toHaveText(['Xbox Game Bar', 'Discord']);
    await expect(box.getByRole('button', { name: 'Yes, close and install' })).toBeFocused();
    await box.getByRole('button', { name: 'Cancel' }).click();
    await expect(box.getByRole('button', { name: '🧩 Close apps and install…' })).toBeFocused();
    expect(await shell.calls('force_reinstall_widget')).toEqual([]);
    await box.getByRole('button', { name: '🧩 Close apps and install…' }).click();
    await box.getByRole('button', { name: 'Yes, close and install' }).click();
    await expect(box).toContainText("no longer a 'resources in use' error");
    expect(await shell.calls('force_reinstall_widget')).toEqual([{ cmd: 'force_reinstall_widget', args: { consent: true } }]);
    await expect(box.getByRole('button', { name: '🧩 Close apps and install…' })).toBeFocused();

    await shell.setReply('widget_status', { ok: { ...record, gameRunning: true } });
    await page.clock.runFor(3000);
    await expect(box).toContainText('Not available while Valorant is open');
    await expect(box.getByRole('button', { name: '🧩 Close apps and install…' })).toBeDisabled();
    await expect(box.getByRole('button', { name: '🧩 Close apps and install…' })).toHaveCSS('opacity', '0.5');
  });

  test('the display-mode fix reads its reply; the exclusive button shows while the game is in exclusive full screen', async ({ page }) => {
    const { shell } = await openWatch(page, {
      valorant_display_mode: { ok: 'exclusive' },
      fix_valorant_display_mode: { ok: { code: 'FSE_FIXED:3', changed: 3, readonly: [], backupFailed: [], writeFailed: [], unreadable: [] } },
    });
    const exclusive = page.locator('.exclusive-fix');
    await expect(exclusive).toHaveText("🖥️ Valorant is in exclusive Fullscreen — ONE-CLICK switch to Windowed Fullscreen (game closed)");
    await exclusive.click();
    await expect(toast(page, 'Display mode fixed')).toContainText("Display mode set to 'Windowed Fullscreen' for 3 account(s).");
    await expect(exclusive).toHaveCount(0);

    await shell.push('error-toast', { code: 'fse_exclusive', title: 'Exclusive', message: 'Fullscreen' });
    await expect(exclusive).toBeVisible();
    await shell.setReply('fix_valorant_display_mode', { ok: { code: 'FSE_INI_READONLY', changed: 2, readonly: ['a', 'b', 'c', 'd'], backupFailed: [], writeFailed: [], unreadable: [] } });
    const modeReads = (await shell.calls('valorant_display_mode')).length;
    await exclusive.click();
    const partial = toast(page, 'Partly fixed');
    await expect(partial).toContainText("for 2 account(s), but some accounts couldn't be changed. The Valorant settings file is locked as read-only");
    await expect(partial).toContainText('Account folder: a, b, c +1 (under');
    await expect.poll(async () => (await shell.calls('valorant_display_mode')).length).toBe(modeReads + 1);
    await page.clock.runFor(19_000);
    await expect(partial).toBeVisible();
    await page.clock.runFor(1_500);
    await expect(partial).toHaveCount(0);

    await shell.setReply('fix_valorant_display_mode', { err: 'FSE_GAME_RUNNING' });
    await exclusive.click();
    await expect(toast(page, "Couldn't fix")).toContainText("Can't change it while Valorant is running.");
  });

  test('the overlay preview shows the sample card for 10 s and closes on the backdrop', async ({ page }) => {
    await openWatch(page);
    await page.getByRole('button', { name: /Overlay Preview/ }).click();
    const preview = page.locator('.overlay-preview');
    await expect(preview.locator('.fc-score')).toHaveText('8-6');
    await expect(preview.locator('.fc-round')).toHaveText('R7');
    await expect(preview.locator('.fc-enemy li')).toHaveCount(4);
    await page.clock.runFor(9_900);
    await expect(preview).toHaveClass(/preview-shown/);
    await page.clock.runFor(100);
    await expect(preview).toHaveClass(/preview-fading/);
    await page.clock.runFor(500);
    await expect(preview).toHaveCount(0);
    await page.getByRole('button', { name: /Overlay Preview/ }).click();
    await preview.click({ position: { x: 20, y: 400 } });
    await page.clock.runFor(600);
    await expect(preview).toHaveCount(0);
  });
});

test.describe('screenshots of the layouts', () => {
  for (const lang of ['en', 'tr'] as const) {
    test(`start and live layouts in ${lang}`, async ({ page }, info) => {
      // Tall enough for the whole start layout: what lies below the scrolling area is not painted.
      await page.setViewportSize({ width: 1280, height: 1080 });
      const { shell } = await openWatch(page, { widget_status: { ok: { installed: false, gameBar: true } } }, { 'orvek-lang': lang, orvek_fb_lang: lang });
      await page.getByRole('button', { name: lang === 'en' ? /Windowed Fullscreen Card shows/ : /Pencereli Tam Ekran Kart otomatik/ }).click();
      await view(page).screenshot({ path: info.outputPath(`watch-start-${lang}.png`) });
      await page.locator('.watch-start-button').click();
      await expect(view(page)).toHaveAttribute('data-layout', 'live');
      await shell.push('status-update', { status: 'watching', map: 'ascent', agent: 'jett', side: 'attacking', analyzingRound: 4 });
      await shell.push('status-update', { status: 'warning', code: 'capture_stalled', message: lang === 'en' ? 'Capture stalled — retrying.' : 'Yakalama durdu — yeniden deneniyor.', severity: 'warning' });
      await shell.push('round-feedback', { result: 'win', round: 1, died: false, score: '1-0' });
      await shell.push('round-feedback', { result: 'loss', round: 2, died: false, score: '1-1' });
      await shell.push('round-feedback', {
        result: 'loss',
        round: 3,
        died: true,
        score: '1-2',
        deathAnalysis: lang === 'en' ? 'Peeked A Main alone without utility.' : "A Main'e yardımcı olmadan tek başına baktın.",
        enemyAnalysis: 'Jett Operator A | Omen smokes mid',
        nextRoundSuggestion: lang === 'en' ? 'Play with a trade partner.' : 'Trade alacak bir takım arkadaşıyla oyna.',
      });
      await expect(page.locator('.feedback-card')).toBeVisible();
      await view(page).screenshot({ path: info.outputPath(`watch-live-${lang}.png`) });
      // The finished watch with its report: the outcome box, the report card with its vote row and the coach question.
      await shell.push('status-update', { status: 'finished' });
      await shell.push('match-report', {
        summary: lang === 'en' ? 'Strong defence on B, weak retakes on A.' : "B'de güçlü savunma, A geri alımlarında zayıflık.",
        mistake: lang === 'en' ? 'Peeking without utility.' : 'Yardımcı olmadan peek atmak.',
        tendencies: lang === 'en' ? 'They rush A on eco rounds.' : 'Eko round’larda A’ya rush atıyorlar.',
        adjustment: lang === 'en' ? 'Trade every first peek.' : 'Her ilk peek’i takas et.',
      });
      await expect(page.locator('.watch-report')).toBeVisible();
      await page.locator('.watch-report').scrollIntoViewIfNeeded();
      await page.locator('.watch-report').screenshot({ path: info.outputPath(`watch-report-${lang}.png`) });
    });
  }
});
