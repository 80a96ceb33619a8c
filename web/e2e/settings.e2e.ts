import { AccountStub, USER, signedInStorage } from './account-stub';
import type { AccountScript } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// The settings view's account card against the routed account service stub:
// the user-name rule, saving the profile, and the password-reset mail.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const SIGNED_IN = signedInStorage();

async function openAccountTab(page: Page, script: AccountScript = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page, script);
  const shell = await ShellStub.install(page, { storage: SIGNED_IN });
  await page.goto('/index.html');
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await expect(page.getByRole('tab', { name: 'General Settings' })).toHaveAttribute('aria-selected', 'true');
  await page.getByRole('tab', { name: 'Account Settings' }).click();
  await expect(page.locator('input[name="username"]')).toHaveValue('ace');
  return { account, shell };
}

const userName = (page: Page) => page.locator('input[name="username"]');
const result = (page: Page) => page.locator('.settings-result');
const updates = (account: AccountStub) => account.seen.filter((r) => r.method === 'PATCH' && r.path.startsWith('/rest/v1/profiles'));

test('the user name keeps only a-z, digits and "_" as typed', async ({ page }) => {
  await openAccountTab(page);
  const cases = [
    { typed: 'Ali.Veli 99', kept: 'aliveli99' },
    { typed: 'snake_Case-1', kept: 'snake_case1' },
    { typed: 'çağrı', kept: 'ar' },
    { typed: '<b>x</b>', kept: 'bxb' },
  ];
  for (const c of cases) {
    await test.step(c.typed, async () => {
      await userName(page).fill('');
      await userName(page).pressSequentially(c.typed);
      await expect(userName(page)).toHaveValue(c.kept);
    });
  }
});

test('saving updates the profile row of the user, shows "Saved!" until 3 s later and reads the profile again', async ({ page }) => {
  const { account } = await openAccountTab(page);
  await expect(page.locator('input[name="email"]')).toHaveValue(USER.email);
  await userName(page).fill('new_name');
  await page.locator('input[name="first-name"]').fill('Ece');
  const profileReads = () => account.seen.filter((r) => r.method === 'GET' && r.path.startsWith('/rest/v1/profiles')).length;
  const readsBefore = profileReads();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(result(page)).toHaveText('Saved!');
  await expect(result(page)).toHaveCSS('color', 'rgb(16, 185, 129)');
  const [update] = updates(account);
  expect(update.path).toBe(`/rest/v1/profiles?user_id=eq.${USER.id}`);
  expect(update.body).toEqual({ username: 'new_name', first_name: 'Ece', last_name: 'K' });
  await expect.poll(profileReads).toBeGreaterThan(readsBefore);
  await page.clock.runFor(3_100);
  await expect(result(page)).toHaveCount(0);
});

test.describe('a failed save', () => {
  const cases = [
    { name: 'error answer', profileUpdate: { status: 409, body: { code: '23505', message: 'duplicate key value' } }, shown: 'Error: duplicate key value' },
    { name: 'server error', profileUpdate: { status: 500, body: { message: 'internal error' } }, shown: 'Error: internal error' },
  ];
  for (const c of cases) {
    test(`${c.name}: the service message is shown in red`, async ({ page }) => {
      await openAccountTab(page, { profileUpdate: c.profileUpdate });
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await expect(result(page)).toHaveText(c.shown);
      await expect(result(page)).toHaveCSS('color', 'rgb(239, 68, 68)');
      await expect(page.getByRole('button', { name: 'Save', exact: true })).toBeEnabled();
    });
  }
});

test('the service error text is shown as text, never as markup', async ({ page }) => {
  await openAccountTab(page, { profileUpdate: { status: 400, body: { message: '<img src=x onerror="window.__pwned=1">' } } });
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(result(page)).toHaveText('Error: <img src=x onerror="window.__pwned=1">');
  expect(await result(page).locator('img').count()).toBe(0);
});

test.describe('change password', () => {
  test('asks for the reset mail to the user address and says so', async ({ page }) => {
    const { account } = await openAccountTab(page);
    await page.getByRole('button', { name: 'Change Password' }).click();
    await expect(result(page)).toHaveText('Password reset email sent');
    const recover = account.seen.find((r) => r.path.startsWith('/auth/v1/recover'));
    expect(recover?.method).toBe('POST');
    expect(recover?.body).toMatchObject({ email: USER.email });
  });

  test('a refused request shows nothing', async ({ page }) => {
    const { account } = await openAccountTab(page, { recover: { status: 429, body: { msg: 'rate limited' } } });
    await page.getByRole('button', { name: 'Change Password' }).click();
    await expect.poll(() => account.paths().some((p) => p.startsWith('/auth/v1/recover'))).toBe(true);
    await page.clock.runFor(100);
    await expect(result(page)).toHaveCount(0);
  });
});

test('the general tab switches the languages with origin "settings"', async ({ page }) => {
  const { shell } = await openAccountTab(page);
  await page.getByRole('tab', { name: 'General Settings' }).click();
  await page.getByRole('group', { name: 'Feedback Language' }).getByRole('button', { name: 'Türkçe' }).click();
  await expect.poll(() => shell.calls('set_feedback_lang')).toContainEqual({ cmd: 'set_feedback_lang', args: { lang: 'tr', source: 'settings' } });
  await page.getByRole('group', { name: 'Language' }).getByRole('button', { name: 'TR' }).click();
  await expect(page.getByRole('tab', { name: 'Genel Ayarlar' })).toHaveAttribute('aria-selected', 'true');
  await expect.poll(() => shell.calls('set_ui_lang')).toContainEqual({ cmd: 'set_ui_lang', args: { lang: 'tr', source: 'settings' } });
});
