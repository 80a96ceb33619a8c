import { AccountStub, GUIDE_DONE, signedInStorage } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubOptions } from './shell-stub';
import type { Page } from '@playwright/test';

// The setup guide over the signed-in page: shown until finished once,
// "Later" only for this page life, reopened from settings.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const NOT_ONBOARDED = (() => {
  const storage = signedInStorage();
  for (const key of Object.keys(GUIDE_DONE)) delete storage[key];
  return storage;
})();

async function open(page: Page, options: StubOptions = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page);
  const shell = await ShellStub.install(page, { storage: NOT_ONBOARDED, ...options });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
  return shell;
}

const guide = (page: Page) => page.getByRole('dialog', { name: /^(Setup|Kurulum) · \d\/3$/ });
const footer = (page: Page, name: string) => guide(page).getByRole('button', { name, exact: true });
const screens = async (shell: ShellStub) => (await shell.calls('report_ui_state')).map((c) => c.args.screen).filter(Boolean);
const stored = (page: Page) => page.evaluate(() => localStorage.getItem('orvek_onboarded_v1'));

test('the language step sets both languages with origin "onboarding"', async ({ page }) => {
  const shell = await open(page);
  await expect(guide(page)).toHaveAccessibleName('Setup · 1/3');
  await expect.poll(() => screens(shell)).toContain('onboarding');
  expect(await screens(shell)).not.toContain('dashboard');
  await expect(footer(page, 'Back')).toHaveCount(0);
  await guide(page).getByRole('group', { name: 'Feedback Language' }).getByRole('button', { name: 'Türkçe' }).click();
  await expect.poll(() => shell.calls('set_feedback_lang')).toContainEqual({ cmd: 'set_feedback_lang', args: { lang: 'tr', source: 'onboarding' } });
  await guide(page).getByRole('group', { name: 'Language', exact: true }).getByRole('button', { name: 'TR' }).click();
  await expect(guide(page)).toHaveAccessibleName('Kurulum · 1/3');
  await expect.poll(() => shell.calls('set_ui_lang')).toContainEqual({ cmd: 'set_ui_lang', args: { lang: 'tr', source: 'onboarding' } });
});

test('the display step reads the display mode again; "Start" stores the guide as finished and opens the watch view', async ({ page }) => {
  const shell = await open(page, { replies: { valorant_display_mode: { ok: 'exclusive' } } });
  const readsBefore = (await shell.calls('valorant_display_mode')).length;
  await footer(page, 'Next').click();
  await expect(guide(page)).toHaveAccessibleName('Setup · 2/3');
  await expect.poll(async () => (await shell.calls('valorant_display_mode')).length).toBe(readsBefore + 1);
  await expect(guide(page).getByText('Valorant currently looks like exclusive Fullscreen.')).toBeVisible();
  await footer(page, 'Back').click();
  await expect(guide(page)).toHaveAccessibleName('Setup · 1/3');
  await footer(page, 'Next').click();
  await expect(guide(page)).toHaveAccessibleName('Setup · 2/3');
  await footer(page, 'Next').click();
  await expect(guide(page)).toHaveAccessibleName('Setup · 3/3');
  await expect(footer(page, 'Next')).toHaveCount(0);
  await footer(page, 'Start').click();
  await expect(guide(page)).toHaveCount(0);
  expect(await stored(page)).toBe('done');
  await expect.poll(async () => (await screens(shell)).at(-1)).toBe('watch-match');

  await page.reload();
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
  await page.clock.runFor(100);
  await expect(guide(page)).toHaveCount(0);
});

test('"Later" closes the guide for this page life only', async ({ page }) => {
  await open(page);
  await footer(page, 'Next').click();
  await footer(page, 'Later').click();
  await expect(guide(page)).toHaveCount(0);
  expect(await stored(page)).toBeNull();
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await expect(page.locator('[data-view="settings"]')).toBeVisible();

  await page.reload();
  await expect(guide(page)).toHaveAccessibleName('Setup · 1/3');
});

test('the guide takes the focus, keeps Tab inside and closes on Escape as "Later" does', async ({ page }) => {
  const shell = await open(page);
  await expect(guide(page)).toBeFocused();
  // Round the guide's controls and back to the first: Tab never leaves it.
  const inGuide = () => page.evaluate(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement) ?? false);
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    expect(await inGuide(), `after Tab ${i + 1}`).toBe(true);
  }
  await page.keyboard.press('Shift+Tab');
  expect(await inGuide()).toBe(true);
  await page.keyboard.press('Escape');
  await expect(guide(page)).toHaveCount(0);
  expect(await stored(page)).toBeNull();
  await expect.poll(() => screens(shell)).toContain('dashboard');
});

test('settings reopens a finished guide at its first step', async ({ page }) => {
  const shell = await open(page, { storage: signedInStorage() });
  await page.clock.runFor(100);
  await expect(guide(page)).toHaveCount(0);
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.locator('[data-card="app"]').getByRole('button', { name: 'Reopen setup guide' }).click();
  await expect(guide(page)).toHaveAccessibleName('Setup · 1/3');
  await expect.poll(async () => (await screens(shell)).at(-1)).toBe('onboarding');
  await footer(page, 'Later').click();
  await expect.poll(async () => (await screens(shell)).at(-1)).toBe('settings');
});

test('the guide runs the one-click display fix and opens the overlay preview', async ({ page }) => {
  const shell = await open(page, { replies: { fix_valorant_display_mode: { ok: { changed: 1, code: 'FSE_FIXED:1' } } } });
  await footer(page, 'Next').click();
  await guide(page).getByRole('button', { name: '🖥️ Set it in one click (with Valorant closed)' }).click();
  await expect.poll(() => shell.calls('fix_valorant_display_mode')).toHaveLength(1);
  await expect(page.locator('.toast[data-code="fse_fix"]')).toBeVisible();
  await footer(page, 'Next').click();
  await guide(page).getByRole('button', { name: '▶ Overlay Preview' }).click();
  await expect(page.locator('.overlay-preview')).toBeVisible();
});
