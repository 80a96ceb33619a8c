import { ACCESS_TOKEN, AccountStub, GUIDE_DONE, USER, heldAnswer } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// The dashboard and the progress view, computed from `analyses` rows served
// by the routed account stub to a signed-in page.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

test.use({ reducedMotion: 'reduce' });

const session = (lang: 'en' | 'tr') => ({
  'orvek-lang': lang,
  orvek_fb_lang: lang,
  ...GUIDE_DONE,
  'sb-127-auth-token': JSON.stringify({ access_token: ACCESS_TOKEN, refresh_token: 'r', token_type: 'bearer', expires_in: 3600, expires_at: 4_000_000_000, user: USER }),
});

// Newest first: W W L W L W L L L L, then a match without any result.
const TREND = 'W W L W L W L L L L'.split(' ');
const MAPS = ['Ascent', 'Bind', 'Split'];
const SCORES: unknown[] = ['7 ve 10 — iyi', '8,5', 150, undefined];

function rows() {
  const list: Record<string, unknown>[] = TREND.map((r, i) => ({
    id: `m${i}`,
    created_at: new Date(Date.parse('2026-02-28T20:00:00Z') - i * 86_400_000).toISOString(),
    weakness: i < 7 ? `Finding ${i} ` : '',
    raw_result_json: {
      map: MAPS[i % 3],
      agent: i % 2 ? 'Sage' : 'Jett',
      won: r === 'W',
      decisionScore: SCORES[i % 4],
      rounds: [
        { survived: false, deathLocation: 'A Main' },
        { survived: true },
      ],
    },
  }));
  list.push({ id: 'm-none', created_at: '2026-02-01T20:00:00Z', raw_result_json: { map: 'Lotus', agent: 'Omen', rounds: [] } });
  return list;
}

async function open(page: Page, lang: 'en' | 'tr', body: unknown[]) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page, { analyses: { body } });
  await ShellStub.install(page, { storage: session(lang) });
  // The routed answer can take seconds on a busy machine: wait for it, not for a fixed time.
  const loaded = page.waitForResponse((r) => r.url().includes('/rest/v1/analyses'), { timeout: 15_000 });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible();
  await loaded;
}

test('the dashboard: statistics, trend arrow, insight and recent matches', async ({ page }) => {
  await open(page, 'en', rows());
  const view = page.locator('[data-view="dashboard"]');
  await expect(view.locator('.match-row')).toHaveCount(11);
  await expect(view.locator('.hero-name')).toHaveText('Deniz');
  // 4 of 10 known; the match without any result counts in no rate.
  await expect(view.locator('[data-stat="win-rate"] .stat-value')).toHaveText('40%');
  await expect(view.locator('.trend-arrow')).toHaveText('▲');
  await expect(view.locator('[data-stat="win-rate"] .stat-sub')).toHaveText('▲ 4/10 wins');
  await expect(view.locator('[data-stat="total"] .stat-value')).toHaveText('11');
  await expect(view.locator('[data-stat="deaths-per-round"] .stat-value')).toHaveText('0.50');
  await expect(view.locator('[data-stat="survival"] .stat-sub')).toHaveText('10 / 20 rounds');
  await expect(view.locator('.insight-conf')).toHaveText('High Conf');
  // Every death at one place: the problem area leads the card, in the UI language.
  await expect(view.locator('.insight-body strong')).toHaveText('Died 10 times from the same angle at A Main');
  await page.screenshot({ path: test.info().outputPath('dashboard-en.png'), fullPage: true });
});

test('a returning player on a slow connection sees the dashboard loading, then the numbers, never a zero record', async ({ page }) => {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const history = heldAnswer({ body: rows() });
  const profile = heldAnswer({ body: [{ id: USER.id, email: USER.email, username: 'ace', first_name: 'Deniz', last_name: 'K' }] });
  const account = await AccountStub.install(page, { analyses: history.answer, profileAnswer: profile.answer });
  await ShellStub.install(page, { storage: session('en') });
  await page.goto('/index.html');
  const view = page.locator('[data-view="dashboard"]');
  await expect(view.locator('.matches-loading').first()).toHaveText('Loading your matches…');
  await expect.poll(() => account.paths().some((p) => p.startsWith('/rest/v1/analyses'))).toBe(true);
  // While both queries are out: no count, no rate, no "no matches", and no
  // name made from the e-mail address.
  const shown = await view.innerText();
  for (const invented of ['0%', 'No match data yet', 'player', 'Not enough data yet']) expect(shown, invented).not.toContain(invented);
  await expect(view.locator('[data-stat="total"] .stat-value')).toHaveText('…');
  await expect(page.locator('.user-name')).toHaveText('…');
  await page.screenshot({ path: test.info().outputPath('dashboard-loading-en.png') });

  profile.release();
  await expect(view.locator('.hero-name')).toHaveText('Deniz');
  await expect(page.locator('.user-name')).toHaveText('Deniz');
  // The name came; the matches are still on their way.
  await expect(view.locator('[data-stat="total"] .stat-value')).toHaveText('…');
  history.release();
  await expect(view.locator('[data-stat="total"] .stat-value')).toHaveText('11');
  await expect(view.locator('[data-stat="win-rate"] .stat-value')).toHaveText('40%');
  await expect(view.locator('.match-row')).toHaveCount(11);
  await expect(view.locator('.matches-loading')).toHaveCount(0);
});

test('matches without a known result or round data show no rate, not 0 %', async ({ page }) => {
  await open(page, 'en', [
    { id: 'n1', created_at: '2026-02-28T20:00:00Z', raw_result_json: { map: 'Bind', won: null, score: '12-12', result: 'DRAW' } },
    { id: 'n2', created_at: '2026-02-27T20:00:00Z', raw_result_json: { map: 'Haven' } },
  ]);
  const view = page.locator('[data-view="dashboard"]');
  await expect(view.locator('[data-stat="total"] .stat-value')).toHaveText('2');
  await expect(view.locator('[data-stat="win-rate"] .stat-value')).toHaveText('—');
  await expect(view.locator('[data-stat="survival"] .stat-value')).toHaveText('—');
  await expect(view.locator('[data-stat="deaths-per-round"] .stat-value')).toHaveText('—');
  await expect(view.locator('.match-row-score')).toHaveText(['12-12', 'unknown']);
  await page.getByRole('navigation').getByRole('button', { name: 'History' }).click();
  await expect(page.locator('.history-stats [data-stat="win-rate"] .stat-value')).toHaveText('—');
});

test('the Turkish dashboard writes the percent sign first', async ({ page }) => {
  await open(page, 'tr', rows());
  const view = page.locator('[data-view="dashboard"]');
  await expect(view.locator('[data-stat="win-rate"] .stat-value')).toHaveText('%40');
  await expect(view.locator('[data-stat="survival"] .stat-value')).toHaveText('%50');
  await expect(view.locator('[data-stat="best-agent"] .stat-sub')).toHaveText(/^%\d+ WR$/);
});

test.describe('the insight text in both languages', () => {
  const cases = [
    { lang: 'en' as const, text: 'A Main 2 deaths — A Main area: 2 deaths (100%) — this is your weakest spot.' },
    { lang: 'tr' as const, text: "A Main'de 2 kez öldün — A Main'de 2 kez öldün (%100) — bu bölge en zayıf noktanın." },
  ];
  for (const c of cases) {
    test(c.lang, async ({ page }) => {
      // Two deaths at one place are no problem area yet; both won on two maps, so no trend and no map played twice.
      const body = [
        { id: 'a', created_at: '2026-02-28T20:00:00Z', raw_result_json: { map: 'Bind', won: true, rounds: [{ survived: false, deathLocation: 'A Main' }, { survived: false, deathLocation: 'A Main' }, { survived: true }, { survived: true }] } },
        { id: 'b', created_at: '2026-02-27T20:00:00Z', raw_result_json: { map: 'Lotus', won: true, rounds: [{ survived: true }] } },
      ];
      await open(page, c.lang, body);
      await expect(page.locator('.insight-body')).toHaveText(c.text);
    });
  }
});

test('the progress view: score bars on the 0 to 10 scale, breakdowns and findings', async ({ page }) => {
  await open(page, 'en', rows());
  await page.getByRole('navigation').getByRole('button', { name: 'My Progress' }).click();
  const view = page.locator('[data-view="progress"]');
  // m0 "7 ve 10", m1 "8,5", m2 150 (left out), m4 7, m5 8.5, m8 7, m9 8.5: oldest first.
  await expect(view.locator('.score-bar')).toHaveCount(6);
  expect(await view.locator('.score-bar').evaluateAll((e) => e.map((b) => b.getAttribute('data-score')))).toEqual(['8.5', '7', '8.5', '7', '8.5', '7']);
  await expect(view.locator('.score-bar').last()).toHaveAttribute('title', 'Ascent · Feb 28, 2026 · 7/10');
  await expect(view.locator('.score-caption')).toContainText('6 reported matches');
  const ascent = view.locator('.breakdown-card').first().locator('[data-name="Ascent"] .breakdown-line');
  // Ascent: m0 W, m3 W, m6 L, m9 L; scores 7 (m0) and 8.5 (m9), m6's 150 left out.
  await expect(ascent).toHaveText('4 games · 50% WR · 7.8/10');
  await expect(view.locator('.breakdown-card').first().locator('[data-name="Lotus"] .breakdown-line')).toHaveText('1 game · WR —');
  await expect(view.locator('.finding')).toHaveCount(5);
  await expect(view.locator('.finding p').first()).toHaveText('Finding 0');
  await page.screenshot({ path: test.info().outputPath('progress-en.png'), fullPage: true });
});

test('with one match the dashboard has no insight yet and the progress view asks for more', async ({ page }) => {
  await open(page, 'tr', rows().slice(0, 1));
  await expect(page.locator('.insight-body')).toHaveText('Henüz yeterli veri yok. Birkaç maç oyna, AI seni tanısın.');
  await page.getByRole('navigation').getByRole('button', { name: 'Gelişimim' }).click();
  await expect(page.locator('.few-matches h2')).toHaveText('Gelişim grafiğin için birkaç maç yeter');
});
