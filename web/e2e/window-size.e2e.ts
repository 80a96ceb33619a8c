import { AccountStub, signedInStorage } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Locator, Page } from '@playwright/test';

// The program's own window sizes: 1280×680 as it opens on a small screen and
// 960×520, the least it can be made. The sign-in card, with every line it can
// show, and every page after sign-in must be usable at both.

test.slow();

const BARE = () => {
  const url = process.env.ORVEK_E2E_BARE_URL;
  if (!url) throw new Error('ORVEK_E2E_BARE_URL is not set: run the browser tests through playwright.config.ts');
  return url;
};

const SIZES = [
  { name: 'opening', width: 1280, height: 680 },
  { name: 'minimum', width: 960, height: 520 },
];

/** Whether the control is on screen and the pointer would land on it, not on something above it. */
async function reachable(control: Locator): Promise<boolean> {
  await control.scrollIntoViewIfNeeded();
  return control.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (box.top < 0 || box.left < 0 || box.bottom > window.innerHeight || box.right > window.innerWidth) return false;
    const hit = document.elementFromPoint(x, y);
    return hit !== null && (hit === el || el.contains(hit));
  });
}

async function signInWithEveryLine(page: Page) {
  const card = page.locator('.auth-card');
  // The notice line first (the password help), then a refused sign-in: the
  // error line comes and the notice stays.
  await card.getByRole('button', { name: 'Forgot password?' }).click();
  await card.locator('input[name="orvek-email"]').fill('player@example.com');
  await card.locator('input[name="orvek-password"]').fill('wrong');
  await card.getByRole('button', { name: 'Login', exact: true }).click();
  await expect(card.locator('.auth-error')).toHaveText('Invalid email or password');
  await expect(card.locator('.auth-info')).toBeVisible();
}

for (const size of SIZES) {
  test(`the sign-in card at ${size.width}×${size.height} with every line shown keeps the language switch and Login in reach`, async ({ page }) => {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    await AccountStub.install(page, { token: { status: 400, body: { error_description: 'Invalid login credentials' } } });
    await ShellStub.install(page, { storage: { 'orvek-lang': 'en', orvek_fb_lang: 'en' } });
    await page.goto('/index.html');
    await signInWithEveryLine(page);
    const card = page.locator('.auth-card');
    const login = card.getByRole('button', { name: 'Login', exact: true });
    const english = card.getByRole('group', { name: 'Language' }).getByRole('button', { name: 'EN' });
    if (size.name === 'opening') {
      // At the size the window opens with, the whole card is on screen at once.
      const box = (await card.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.y + box.height).toBeLessThanOrEqual(size.height);
    }
    await page.screenshot({ path: test.info().outputPath(`sign-in-${size.width}x${size.height}.png`) });
    expect(await reachable(login), 'Login can be reached').toBe(true);
    await login.click();
    expect(await reachable(english), 'the language switch can be reached').toBe(true);
    await card.getByRole('button', { name: 'TR' }).click();
    await expect(card.getByRole('button', { name: 'Giriş Yap', exact: true })).toBeVisible();
  });
}

test('the sign-in card of a build without outside services fits the minimum size with its notes and an error', async ({ page }) => {
  await page.setViewportSize({ width: 960, height: 520 });
  await ShellStub.install(page, { storage: { 'orvek-lang': 'tr', orvek_fb_lang: 'tr' } });
  await page.goto(`${BARE()}/index.html`);
  const card = page.locator('.auth-card');
  const login = card.getByRole('button', { name: 'Giriş Yap', exact: true });
  await login.click();
  await expect(card.locator('.auth-error')).toBeVisible();
  await expect(card.locator('.auth-note')).toHaveCount(2);
  await page.screenshot({ path: test.info().outputPath('sign-in-bare-960x520.png') });
  expect(await reachable(login)).toBe(true);
  expect(await reachable(card.getByRole('button', { name: 'EN' }))).toBe(true);
});

const VIEWS = [
  { nav: 'Dashboard', view: 'dashboard' },
  { nav: 'Watch Match', view: 'watch-match' },
  { nav: 'History', view: 'history' },
  { nav: 'My Progress', view: 'progress' },
  { nav: 'Settings', view: 'settings' },
  { nav: 'Support', view: 'support' },
];

test('every page at the minimum window size: nothing wider than the window, every control in reach', async ({ page }) => {
  await page.setViewportSize({ width: 960, height: 520 });
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const rows = [
    { id: 'm1', created_at: '2026-02-28T20:00:00Z', raw_result_json: { map: 'Ascent', agent: 'Jett', score: '13-9', won: true, summary: 'Strong first half.', rounds: [{ round: 1, won: true, survived: true }, { round: 2, result: 'loss', survived: false, deathLocation: 'A Main' }] } },
    { id: 'm2', created_at: '2026-02-27T20:00:00Z', raw_result_json: { map: 'Bind', agent: 'Raze', score: '5-13', won: false } },
  ];
  await AccountStub.install(page, { analyses: { body: rows } });
  await ShellStub.install(page, { storage: signedInStorage('en') });
  await page.goto('/index.html');
  const nav = page.getByRole('navigation');
  await expect(nav).toBeVisible();
  expect(await reachable(nav.getByRole('button', { name: 'Sign Out' })), 'sign-out in reach').toBe(true);
  const pages = [...VIEWS, { nav: 'History', view: 'match-detail' }];
  for (const p of pages) {
    await nav.getByRole('button', { name: p.nav, exact: true }).click();
    if (p.view === 'match-detail') await page.locator('.match-row').first().click();
    const view = page.locator(`[data-view="${p.view}"]`);
    await expect(view).toBeVisible();
    const overflow = await page.locator('.view-scroll').evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    expect(overflow.scroll, `${p.view}: wider than the window`).toBeLessThanOrEqual(overflow.client);
    const buttons = view.locator('button:visible');
    const n = await buttons.count();
    for (let i = 0; i < n; i++) {
      const b = buttons.nth(i);
      expect(await reachable(b), `${p.view}: "${(await b.textContent())?.trim()}" in reach`).toBe(true);
    }
    await page.screenshot({ path: test.info().outputPath(`${p.view}-960x520.png`) });
  }
});
