import { ACCESS_TOKEN, AccountStub, WEBSITE_URL, signedInStorage } from './account-stub';
import { routeRatings } from './service-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubOptions } from './shell-stub';
import type { Page } from '@playwright/test';

// The smaller pieces of the signed-in page: the vote row under a saved
// report and its rounds, the avatar picker, the general settings cards and
// the support questions.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const ROW = {
  id: 'm-7',
  created_at: '2026-02-28T20:00:00Z',
  raw_result_json: {
    map: 'Ascent',
    agent: 'Jett',
    score: '13-9',
    won: true,
    summary: 'Strong first half.',
    rounds: [{ roundNumber: 2, won: false, survived: false, feedback: { deathAnalysis: 'Swung into two players.', nextRoundPlan: 'Smoke and go B.' } }],
  },
  summary: '',
  weakness: '',
  strength: '',
  focus: '',
};

async function open(page: Page, options: StubOptions = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page, { analyses: { body: [ROW] } });
  const shell = await ShellStub.install(page, { storage: signedInStorage(), ...options });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
  return shell;
}

async function openReport(page: Page) {
  await page.getByRole('navigation').getByRole('button', { name: 'History' }).click();
  await page.locator('.match-row').first().click();
  await expect(page.locator('[data-view="match-detail"]')).toBeVisible();
}

const storedVotes = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('orvek_fb_ratings') ?? '{}'));

test.describe('the vote row', () => {
  test('a report vote is sent with its fields and changed votes are sent again; the stored vote is the last', async ({ page }) => {
    const seen = await routeRatings(page, [{ status: 200 }, { status: 200 }]);
    await open(page);
    await openReport(page);
    const row = page.locator('[data-rating-key="report:m-7"]');
    await expect(row.locator('.rating-label')).toHaveText('Was this analysis useful?');
    await row.getByRole('button', { name: 'Helpful', exact: true }).click();
    await expect(row.locator('.rating-label')).toHaveText('Your rating is saved');
    await expect(row.getByRole('button', { name: 'Helpful', exact: true })).toHaveCSS('color', 'rgb(16, 185, 129)');
    await row.getByRole('button', { name: 'Not helpful' }).click();
    await expect.poll(() => seen.length).toBe(2);
    expect(seen).toEqual([
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: { ratingKey: 'report:m-7', rating: 'up', scope: 'report', matchId: 'm-7', map: 'Ascent', agent: 'Jett' } },
      { authorization: `Bearer ${ACCESS_TOKEN}`, body: { ratingKey: 'report:m-7', rating: 'down', scope: 'report', matchId: 'm-7', map: 'Ascent', agent: 'Jett' } },
    ]);
    expect(await storedVotes(page)).toEqual({ 'report:m-7': 'down' });
  });

  test('a stored vote shows at start; a refused change stays marked locally and is stored', async ({ page }) => {
    const logs: string[] = [];
    page.on('console', (m) => logs.push(m.text()));
    const seen = await routeRatings(page, [{ status: 500 }]);
    await open(page, { storage: { ...signedInStorage(), orvek_fb_ratings: JSON.stringify({ 'round:m-7:2': 'up', other: 'maybe' }) } });
    await openReport(page);
    const row = page.locator('[data-rating-key="round:m-7:2"]');
    await expect(row.getByRole('button', { name: 'Helpful', exact: true })).toHaveAttribute('aria-pressed', 'true');
    await expect(row.locator('.rating-label')).toHaveText('Your choice is marked');
    await row.getByRole('button', { name: 'Not helpful' }).click();
    await expect.poll(() => seen.length).toBe(1);
    expect(seen[0].body).toEqual({ ratingKey: 'round:m-7:2', rating: 'down', scope: 'round', matchId: 'm-7', round: 2, map: 'Ascent', agent: 'Jett' });
    await expect.poll(() => logs.some((l) => l.startsWith('[Orvek] feedback rating HTTP 500'))).toBe(true);
    await expect(row.locator('.rating-label')).toHaveText('Your choice is marked');
    expect(await storedVotes(page)).toEqual({ 'round:m-7:2': 'down' });
  });
});

test('the avatar picker stores the chosen agent, shows it in the user block and closes', async ({ page }) => {
  await open(page);
  const userBlock = page.getByRole('navigation').getByRole('button', { name: 'Choose Avatar' });
  await userBlock.click();
  const picker = page.getByRole('dialog', { name: 'Choose Avatar' });
  await expect(picker.getByRole('button')).toHaveCount(29);
  // Each avatar is named, and without pictures it is a disc of its own letters.
  await expect(picker.getByRole('button', { name: 'Jett' }).locator('.avatar-name')).toHaveText('Jett');
  await expect(picker.getByRole('button', { name: 'KAY/O' }).locator('.avatar-disc')).toHaveText('KO');
  await page.getByTestId('avatar-backdrop').click({ position: { x: 900, y: 300 } });
  await expect(picker).toHaveCount(0);

  await userBlock.click();
  await picker.getByRole('button', { name: 'Jett' }).click();
  await expect(picker).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem('orvek_avatar'))).toBe('Jett');
  await expect(userBlock.locator('.avatar-disc')).toHaveText('JE');
  await userBlock.click();
  await expect(picker.getByRole('button', { name: 'Jett' })).toHaveAttribute('aria-pressed', 'true');
});

test('the avatar picker opens on the chosen avatar, closes on Escape and hands the focus back to the user block', async ({ page }) => {
  await open(page, { storage: { ...signedInStorage(), orvek_avatar: 'Sova' } });
  const userBlock = page.getByRole('navigation').getByRole('button', { name: 'Choose Avatar' });
  await userBlock.focus();
  await page.keyboard.press('Enter');
  const picker = page.getByRole('dialog', { name: 'Choose Avatar' });
  await expect(picker.getByRole('button', { name: 'Sova' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(picker.getByRole('button', { name: 'Breach' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(picker).toHaveCount(0);
  await expect(userBlock).toBeFocused();
  expect(await page.evaluate(() => localStorage.getItem('orvek_avatar'))).toBe('Sova');
});

test('the page has its icon, speaks the UI language in its console and upper-cases Turkish labels the Turkish way', async ({ page }) => {
  const logs: string[] = [];
  page.on('console', (m) => logs.push(m.text()));
  const missing: string[] = [];
  page.on('response', (r) => {
    if (r.status() >= 400) missing.push(new URL(r.url()).pathname);
  });
  await open(page, { storage: { ...signedInStorage('en') }, replies: { watch_status: { err: 'transport closed' } } });
  const icon = await page.locator('link[rel="icon"]').getAttribute('href');
  expect(icon).toBeTruthy();
  expect((await page.request.get(new URL(icon!, page.url()).href)).status()).toBe(200);
  await expect.poll(() => logs.some((l) => l.startsWith('[Orvek] watch_status could not be read:'))).toBe(true);
  expect(missing.filter((p) => p.endsWith('favicon.ico'))).toEqual([]);
  expect(logs.filter((l) => /[çğıöşüİ]/.test(l) && l.startsWith('[Orvek'))).toEqual([]);

  // In Turkish the same page names its language, so upper-case labels keep the dotted İ.
  await page.evaluate(() => localStorage.setItem('orvek-lang', 'tr'));
  await page.reload();
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('tr');
  await page.getByRole('navigation').getByRole('button', { name: 'Geçmiş' }).click();
  // What the player reads is the rendered text: the page's language decides how it is upper-cased.
  await expect.poll(() => page.locator('.page-header .eyebrow').innerText()).toBe('MAÇ GEÇMİŞİ');
  await page.getByRole('navigation').getByRole('button', { name: 'Ana Sayfa' }).click();
  await expect.poll(() => page.locator('.hero .eyebrow').innerText()).toMatch(/^KOMUTA MERKEZİ/);
});

test('the general settings: the fixed overlay controls, the version, a manual update check and the website', async ({ page }) => {
  const shell = await open(page, { replies: { 'plugin:app|version': { ok: '1.0.23' }, 'plugin:updater|check': { hold: true } } });
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  const overlay = page.locator('[data-card="overlay"]');
  await expect(overlay.locator('select')).toBeDisabled();
  await expect(overlay.locator('input[type="range"]')).toHaveCount(2);
  for (const slider of await overlay.locator('input[type="range"]').all()) await expect(slider).toBeDisabled();
  await expect(overlay.locator('output')).toHaveText(['25s', '100%']);

  const app = page.locator('[data-card="app"]');
  await expect(app.locator('[data-field="version"]')).toHaveText('v1.0.23');
  await expect(app.getByText('Checked at launch and every 6 hours')).toBeVisible();
  await app.getByRole('button', { name: 'Check for Updates' }).click();
  await expect(app.getByRole('button', { name: 'Checking...' })).toBeDisabled();
  // The first held check is the one at start, the second the manual one.
  await shell.release('plugin:updater|check', { ok: null });
  await shell.release('plugin:updater|check', { ok: null });
  await expect(app.getByRole('button', { name: 'Check for Updates' })).toBeEnabled();
  await app.getByRole('button', { name: 'orvek.example ↗' }).click();
  await expect.poll(() => shell.calls('open_url')).toEqual([{ cmd: 'open_url', args: { url: WEBSITE_URL } }]);
  await expect(page.locator('[data-card="about"]')).toContainText('AI-Powered Valorant Coach');
});

test('support questions open one at a time', async ({ page }) => {
  await open(page);
  await page.getByRole('navigation').getByRole('button', { name: 'Support' }).click();
  const questions = page.locator('.faq-question');
  await expect(questions).toHaveText(['What is ORVEK?', 'How does it work?', 'Is there a ban risk?', 'What rank levels is it for?', 'Is my data safe?', 'What platforms does it support?']);
  await questions.nth(2).click();
  await expect(page.locator('.faq-answer')).toHaveCount(1);
  await expect(page.locator('.faq-answer')).toContainText('GameUserSettings.ini');
  await questions.nth(5).click();
  await expect(page.locator('.faq-answer')).toHaveCount(1);
  await expect(page.locator('.faq-answer')).toContainText('(orvek.example)');
  await questions.nth(5).click();
  await expect(page.locator('.faq-answer')).toHaveCount(0);
});
