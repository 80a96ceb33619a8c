import { AccountStub, USER, signedInStorage } from './account-stub';
import type { AccountScript } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// The match history and the match detail, from `analyses` rows served by the
// routed account stub to a signed-in page.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const stored = (lang: 'en' | 'tr', extra: Record<string, string> = {}) => ({ ...signedInStorage(lang), ...extra });

const won = (n: number) => Array.from({ length: n }, () => ({ won: true, survived: true, aliveEvidence: true }));
const lost = (n: number) => Array.from({ length: n }, () => ({ result: 'loss', survived: false }));

const ROWS = [
  {
    id: 'm-object',
    created_at: '2026-02-28T20:00:00Z',
    raw_result_json: {
      map: 'ascent',
      agent: 'jett',
      side: 'attacking',
      score: '13-9',
      won: true,
      teamComp: ['Jett', 'Sova'],
      enemyComp: ['Reyna'],
      summary: 'Strong first half.',
      mistake: 'Peeked A Main alone.',
      decisionScore: '8,5 of 10',
      rounds: [
        { roundNumber: 1, won: true, survived: true, aliveEvidence: true },
        {
          roundNumber: 2,
          won: false,
          survived: false,
          score: '1-1',
          deathLocation: 'A Main',
          feedback: { deathAnalysis: 'Swung into two players.', enemyPatterns: 'Double stack A | Op mid\nFlank late', nextRoundPlan: 'Smoke and go B.' },
        },
        { won: false, survived: false, feedback: 'A one-line feedback text.' },
        { won: false, survived: false, deathEvidence: 'suspect' },
      ],
    },
  },
  { id: 'm-rounds', created_at: '2026-02-27T20:00:00Z', raw_result_json: { map: 'Bind', agent: 'Raze', rounds: [...won(7), ...lost(5)] } },
  { id: 'm-null', created_at: '2026-02-26T20:00:00Z', raw_result_json: { map: 'Bind', agent: 'Sage', won: null, score: '12-12', result: 'DRAW' } },
  { id: 'm-absent', created_at: '2026-02-25T20:00:00Z', raw_result_json: { map: 'Haven', agent: 'Sage', rounds: [{ survived: true }] } },
  { id: 'm-loss', created_at: '2026-02-24T20:00:00Z', raw_result_json: { map: 'Split', agent: 'Sage', won: false, score: '5-13' } },
];

async function open(page: Page, lang: 'en' | 'tr', script: AccountScript = { analyses: { body: ROWS } }, extra: Record<string, string> = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page, script);
  const shell = await ShellStub.install(page, { storage: stored(lang, extra) });
  // The routed answer can take seconds on a busy machine: wait for it, not for a fixed time.
  const loaded = page.waitForResponse((r) => r.url().includes('/rest/v1/analyses'), { timeout: 15_000 });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible();
  await loaded;
  await page.getByRole('navigation').getByRole('button', { name: lang === 'en' ? 'History' : 'Geçmiş' }).click();
  return { account, shell };
}

const rows = (page: Page) => page.locator('.match-row');

test('the history lists the rows newest first with their statistics', async ({ page }) => {
  const { account } = await open(page, 'en');
  await expect(rows(page)).toHaveCount(5);
  const query = account.paths().filter((p) => p.startsWith('/rest/v1/analyses'));
  expect(query.length).toBeGreaterThan(0);
  const params = new URL('http://x' + query[0]).searchParams;
  expect(params.get('select')).toBe('id,created_at,raw_result_json,summary,weakness,strength,focus');
  expect(params.get('user_id')).toBe(`eq.${USER.id}`);
  expect(params.get('order')).toBe('created_at.desc');
  expect(params.get('limit')).toBe('500');

  await expect(rows(page).locator('.match-row-map')).toHaveText(['Ascent', 'Bind', 'Bind', 'Haven', 'Split']);
  // The match with neither a stored score nor a round result has no score to show.
  await expect(rows(page).locator('.match-row-score')).toHaveText(['13-9', '7-5', '12-12', 'unknown', '5-13']);
  await expect(rows(page).locator('.result-pill')).toHaveText(['Win', 'Win', 'Draw', 'No result', 'Loss']);
  await expect(rows(page).first().locator('.match-row-line')).toHaveText('Jett · Attack · Feb 28, 2026');
  await expect(rows(page).locator('.match-row-rounds')).toHaveText(['1 survived / 3 deaths', '7 survived / 5 deaths', 'Rounds unknown', '1 survived / 0 deaths', 'Rounds unknown']);

  // 2 won, 1 lost; the draw and the match without any result count in neither.
  await expect(page.locator('[data-stat="win-rate"] .stat-value')).toHaveText('67%');
  await expect(page.locator('[data-stat="win-rate"] .stat-sub')).toHaveText('2 wins · 1 losses');
  expect(await page.locator('.last5-block').evaluateAll((e) => e.map((b) => [b.getAttribute('data-result'), b.getAttribute('title')]))).toEqual([
    ['l', 'Loss'],
    ['n', 'No result'],
    ['n', 'No result'],
    ['w', 'Win'],
    ['w', 'Win'],
  ]);
  await expect(page.locator('[data-stat="most-played"] .stat-value')).toHaveText('Bind 2 games');
  await expect(page.locator('[data-stat="best-agent"] .stat-value')).toHaveText('Jett 100% WR');
  await page.screenshot({ path: test.info().outputPath('history-en.png'), fullPage: true });
});

test('the match detail shows the header, the round strip, the cards and the deaths', async ({ page }) => {
  await open(page, 'en');
  await rows(page).first().click();
  const detail = page.locator('[data-view="match-detail"]');
  await expect(detail.locator('.detail-map')).toHaveText('Ascent');
  await expect(detail.locator('.detail-score')).toHaveText('13-9');
  await expect(detail.locator('.chip-blue')).toHaveText(['Jett', 'Sova']);
  expect(await detail.locator('.round-square').evaluateAll((e) => e.map((s) => [s.textContent, s.getAttribute('data-result')]))).toEqual([
    ['1', 'w'],
    ['2', 'l'],
    ['3', 'l'],
    ['4', 'l'],
  ]);
  await expect(detail.locator('.report-card h3')).toHaveText(['Overall Match Summary', 'Main Recurring Mistake', 'Decision Score']);
  await expect(detail.locator('[data-card="decisionScore"] p')).toHaveText('8,5 of 10');

  const cards = detail.locator('.round-card');
  // Only a round with a score of its own shows one: the final 13-9 is no round's score.
  await expect(cards.locator('.round-card-head')).toHaveText(['R1 · WIN', 'R2 · LOSS · 1-1', 'R3 · LOSS', 'R4 · LOSS']);
  await expect(cards.nth(0).locator('.round-outcome')).toHaveText('✓ Survived — clean round, nothing to fix.');
  await expect(cards.nth(1).locator('.round-death')).toHaveText('Swung into two players.');
  await expect(cards.nth(1).locator('.round-enemy li')).toHaveText(['› Double stack A', '› Op mid', '› Flank late']);
  await expect(cards.nth(1).locator('.round-plan')).toHaveText('Smoke and go B.');
  // A text feedback is the death cause when nothing else analyses the round.
  await expect(cards.nth(2).locator('.round-death')).toHaveText('A one-line feedback text.');
  await expect(cards.nth(3).locator('.round-outcome')).toHaveAttribute('data-outcome', 'possible_death');
  await expect(detail.locator('.death-chips .chip')).toHaveText(['R2 A Main']);
  await page.screenshot({ path: test.info().outputPath('detail-en.png'), fullPage: true });
});

test('a row without a stored score and result shows the rounds and no result in Turkish', async ({ page }) => {
  await open(page, 'tr');
  await expect(rows(page)).toHaveCount(5);
  await expect(rows(page).locator('.result-pill')).toHaveText(['Galibiyet', 'Galibiyet', 'Berabere', 'Sonuç yok', 'Yenilgi']);
  await rows(page).nth(3).click();
  const detail = page.locator('[data-view="match-detail"]');
  await expect(detail.locator('.detail-header .result-pill')).toHaveText('Sonuç yok');
  await expect(detail.locator('.round-card-head')).toHaveText(['R1 · BİLİNMİYOR']);
  await expect(detail.locator('.round-outcome')).toHaveText("Bu round'da ölüm sinyali görülmedi.");
});

test('the "force" switch shows the twelve sample matches over real rows', async ({ page }) => {
  await open(page, 'en', { analyses: { body: ROWS } }, { orvek_demo: 'force' });
  await expect(rows(page)).toHaveCount(12);
  await expect(rows(page).first()).toHaveAttribute('data-match-id', 'demo-1');
  await rows(page).first().click();
  await expect(page.locator('.death-chips .chip')).toHaveText(['R2 A Main', 'R5 Mid Courtyard', 'R7 A Main', 'R11 Market']);
});

// A match as the program's report saves it: rounds numbered by the program,
// died flags and results, the player's deaths in rounds 2 and 5.
const SAVED = {
  id: 'm-saved',
  created_at: '2026-02-28T21:00:00Z',
  raw_result_json: {
    map: 'Ascent',
    agent: 'Sova',
    score: '3-2',
    won: true,
    rounds: [
      { round: 1, result: 'win', died: false, aliveEvidence: true },
      { round: 2, result: 'loss', died: true, deathLocation: 'Mid Top', deathAnalysis: 'Peeked mid alone.' },
      { round: 3, result: 'loss', died: false, aliveEvidence: true },
      { round: 4, result: 'win', died: false, aliveEvidence: true },
      { round: 5, result: 'win', died: true, deathLocation: 'B Tower' },
    ],
  },
};

test('a saved match names each death by its round and calls no lost round clean', async ({ page }) => {
  await open(page, 'en', { analyses: { body: [SAVED] } });
  await expect(rows(page).locator('.match-row-rounds')).toHaveText('3 survived / 2 deaths');
  await rows(page).first().click();
  const detail = page.locator('[data-view="match-detail"]');
  await expect(detail.locator('.death-chips .chip')).toHaveText(['R2 Mid Top', 'R5 B Tower']);
  const outcomes = detail.locator('.round-card .round-outcome');
  await expect(detail.locator('.round-card[data-round="1"] .round-outcome')).toHaveText('✓ Survived — clean round, nothing to fix.');
  await expect(detail.locator('.round-card[data-round="3"] .round-outcome')).toHaveText('✓ You survived, but the round was lost — no coach note for this round.');
  expect(await outcomes.allInnerTexts()).toHaveLength(4);
  await page.screenshot({ path: test.info().outputPath('detail-deaths-en.png'), fullPage: true });
});

test('a match opened with Enter hands the focus to its heading, and Tab goes on inside the match', async ({ page }) => {
  await open(page, 'en');
  await rows(page).first().focus();
  await page.keyboard.press('Enter');
  const heading = page.locator('[data-view="match-detail"] .detail-map');
  await expect(heading).toBeFocused();
  // The next Tab goes on inside the match, not from the top of the page.
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.querySelector('[data-view="match-detail"]')?.contains(document.activeElement))).toBe(true);
});

test('sample matches carry their mark in the history and in their detail', async ({ page }) => {
  await open(page, 'tr', { analyses: { body: ROWS } }, { orvek_demo: 'force' });
  await expect(page.locator('.sample-bar')).toHaveText('ÖRNEK VERİ — tasarım önizlemesi (gerçek maç/AI analizi değil)');
  await expect(rows(page).locator('.sample-mark')).toHaveCount(12);
  await rows(page).first().click();
  await expect(page.locator('.detail-header .sample-mark')).toHaveText('ÖRNEK');
  await expect(page.locator('[data-view="match-detail"] .sample-bar')).toBeVisible();
});

test.describe('an empty history', () => {
  test('without an error offers to track a match', async ({ page }) => {
    const { shell } = await open(page, 'en', { analyses: { body: [] } });
    await expect(page.locator('.history-empty h2')).toHaveText('No match data yet');
    await page.getByRole('button', { name: 'Track a Match ›' }).click();
    await expect.poll(() => shell.calls('report_ui_state')).toContainEqual({ cmd: 'report_ui_state', args: { screen: 'watch-match' } });
  });

  test('a failed query shows the error with Retry and a toast, and Retry loads again', async ({ page }) => {
    const script: AccountScript = { analyses: { status: 500, body: { message: 'boom' } } };
    const { account } = await open(page, 'en', script);
    await expect(page.locator('.history-error h2')).toHaveText("Couldn't load history");
    await expect(page.getByText('Your matches are safe — likely a connection issue. Please retry.')).toBeVisible();
    // The sign-in and the opening of the history each load the list: both
    // must have had their failure before the service mends, or the second
    // one brings the rows and takes the Retry button away before its click.
    await expect.poll(() => account.paths().filter((p) => p.startsWith('/rest/v1/analyses')).length).toBe(2);
    script.analyses = { body: ROWS };
    const reloaded = page.waitForResponse((r) => r.url().includes('/rest/v1/analyses') && r.status() === 200, { timeout: 15_000 });
    await page.getByRole('button', { name: 'Retry ↻' }).click();
    await reloaded;
    await expect(rows(page)).toHaveCount(5);
    expect(account.paths().filter((p) => p.startsWith('/rest/v1/analyses')).length).toBe(3);
  });
});
