import { ACCESS_TOKEN, AccountStub, GUIDE_DONE, USER, WEBSITE_URL, grant, heldAnswer, signedInStorage } from './account-stub';
import type { AccountScript } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubOptions } from './shell-stub';
import type { Page } from '@playwright/test';

// Sign-in, sign-out and the teardown of an expired login, against the stub
// shell and a routed stub of the account service.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const EN = { 'orvek-lang': 'en', orvek_fb_lang: 'en', ...GUIDE_DONE };

async function open(page: Page, script: AccountScript = {}, shellOptions: StubOptions = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page, script);
  const shell = await ShellStub.install(page, { storage: EN, ...shellOptions });
  await page.goto('/index.html');
  await expect(page.getByRole('tab', { name: 'Login' })).toBeVisible();
  return { account, shell };
}

async function submit(page: Page, identifier: string, password = 'hunter2!') {
  await page.locator('input[name="orvek-email"]').fill(identifier);
  await page.locator('input[name="orvek-password"]').fill(password);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
}

const cardError = (page: Page) => page.locator('.auth-error');

test('sign-in by e-mail hands the token to the back end and shows the frame', async ({ page }) => {
  const { account, shell } = await open(page);
  await submit(page, '  player@example.com ');
  await expect(page.getByRole('navigation')).toBeVisible();
  await expect(page.locator('.user-name')).toHaveText('Deniz');
  const tokens = await shell.calls('update_auth_token');
  expect(tokens[0]).toEqual({ cmd: 'update_auth_token', args: { token: ACCESS_TOKEN } });
  expect(account.seen.find((r) => r.path.startsWith('/auth/v1/token'))).toEqual({
    method: 'POST',
    path: '/auth/v1/token?grant_type=password',
    body: { email: 'player@example.com', password: 'hunter2!' },
  });
  expect(account.paths().some((p) => p.startsWith('/rest/v1/rpc/'))).toBe(false);
});

test.describe('sign-in by user name', () => {
  test('the looked-up address goes to the password grant only', async ({ page }) => {
    const logs: string[] = [];
    page.on('console', (m) => logs.push(m.text()));
    const { account } = await open(page, { lookup: { body: 'hidden@example.com' } });
    await submit(page, 'ace');
    await expect(page.getByRole('navigation')).toBeVisible();
    expect(account.seen[0]).toEqual({ method: 'POST', path: '/rest/v1/rpc/lookup_email_by_username', body: { lookup_username: 'ace' } });
    expect(account.seen[1].body).toEqual({ email: 'hidden@example.com', password: 'hunter2!' });
    expect(logs.some((l) => l.includes('hidden@example.com'))).toBe(false);
    expect(await page.locator('body').innerText()).not.toContain('hidden@example.com');
  });

  const failures = [
    { name: 'no such user', lookup: { body: null }, message: 'User not found' },
    { name: 'rate limited', lookup: { status: 429, body: {} }, message: 'Too many attempts — try again in a minute' },
    { name: 'server error', lookup: { status: 500, body: {} }, message: 'Could not reach the server — try again' },
  ];
  for (const f of failures) {
    test(`lookup ${f.name}: "${f.message}" and no sign-in request`, async ({ page }) => {
      const { account } = await open(page, { lookup: f.lookup });
      await submit(page, 'ace');
      await expect(cardError(page)).toHaveText(f.message);
      expect(account.paths().filter((p) => p.startsWith('/auth/v1/token'))).toEqual([]);
    });
  }
});

test('the last sign-in error is worded again in the language the switch chooses', async ({ page }) => {
  await open(page, { token: { status: 400, body: { error_description: 'Invalid login credentials' } } });
  await page.getByRole('button', { name: 'Forgot password?' }).click();
  await submit(page, 'player@example.com');
  await expect(cardError(page)).toHaveText('Invalid email or password');
  await page.getByRole('group', { name: 'Language' }).getByRole('button', { name: 'TR' }).click();
  await expect(cardError(page)).toHaveText('Geçersiz e-posta veya şifre');
  await expect(page.locator('.auth-info')).toHaveText('Şifre sıfırlama sayfası tarayıcıda açılıyor. İşlem bitince buraya dönüp giriş yap.');
  await page.getByRole('group', { name: 'Dil' }).getByRole('button', { name: 'EN' }).click();
  await expect(cardError(page)).toHaveText('Invalid email or password');
});

test.describe('refused sign-in', () => {
  const cases = [
    { name: '400 with an empty body', token: { status: 400 }, message: 'Invalid email or password' },
    { name: '401 invalid credentials', token: { status: 401, body: { error_description: 'Invalid login credentials' } }, message: 'Invalid email or password' },
    { name: '403 not confirmed', token: { status: 403, body: { msg: 'Email not confirmed' } }, message: 'Login failed. Check your credentials.' },
    { name: '403 with an empty body', token: { status: 403 }, message: 'Could not reach the server — try again' },
    { name: '503', token: { status: 503, body: { error: 'unavailable' } }, message: 'Could not reach the server — try again' },
    { name: '429', token: { status: 429, body: {} }, message: 'Too many attempts — try again in a few minutes' },
    { name: '200 without a token', token: { body: { user: USER } }, message: 'Connection timed out — please try again' },
  ];
  for (const c of cases) {
    test(c.name, async ({ page }) => {
      const { shell } = await open(page, { token: c.token });
      await submit(page, 'player@example.com');
      await expect(cardError(page)).toHaveText(c.message);
      await expect(page.locator('input[name="orvek-email"]')).toHaveValue('player@example.com');
      expect(await shell.calls('update_auth_token')).toEqual([]);
    });
  }

  test('an answer that never comes times out after 15 s', async ({ page }) => {
    await open(page, { token: { hang: true } });
    await submit(page, 'player@example.com');
    await expect(page.getByRole('button', { name: 'Logging in...' })).toBeVisible();
    await page.clock.runFor(15_000);
    await expect(cardError(page)).toHaveText('Connection timed out — please try again');
    await expect(page.getByRole('button', { name: 'Login', exact: true })).toBeEnabled();
  });
});

test('an unverified account opens the verify page and keeps no session', async ({ page }) => {
  const { shell } = await open(page, { token: grant({ ...USER, email_confirmed_at: null }) });
  await submit(page, 'Player@Example.com');
  await expect(cardError(page)).toContainText('Please verify your email first.');
  await expect.poll(() => shell.calls('open_url')).toEqual([
    { cmd: 'open_url', args: { url: `${WEBSITE_URL}/verify?email=player%40example.com&purpose=register` } },
  ]);
  expect(await shell.calls('update_auth_token')).toEqual([]);
  expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('sb-')))).toEqual([]);
});

test('sign-out during a watch stops it before clearing the login, then reloads', async ({ page }) => {
  const { shell } = await open(page, {}, { replies: { watch_status: { ok: { watching: true } } } });
  await submit(page, 'player@example.com');
  await expect(page.getByRole('navigation')).toBeVisible();
  await expect.poll(async () => (await page.evaluate(() => Object.keys(localStorage))).some((k) => k.startsWith('sb-'))).toBe(true);
  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: 'Sign Out' }).click();
  await page.clock.runFor(1000);
  await reloaded;
  await expect(page.getByRole('tab', { name: 'Login' })).toBeVisible();
  const commands = await shell.commands();
  expect(commands).toContain('clear_auth');
  expect(commands.indexOf('stop_watching')).toBeLessThan(commands.indexOf('clear_auth'));
  expect((await shell.calls('stop_watching'))[0].args).toEqual({ reason: 'signout' });
  expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('sb-')))).toEqual([]);
});

test('"auth-expired" twice: one stop, one toast, the sign-in screen', async ({ page }) => {
  const { shell } = await open(page);
  await submit(page, 'player@example.com');
  await expect(page.getByRole('navigation')).toBeVisible();
  await shell.listening('auth-expired');
  // Paused so that only the test moves the page's time between the two
  // events: running, a loaded machine let the 2 s throttle pass between them.
  // A minute ahead, as a pause in the past is refused.
  const pageNow = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(new Date(pageNow + 60_000));
  await shell.push('auth-expired', { title: 'Login expired', message: 'Sign in again, please.' });
  await page.clock.runFor(500);
  await shell.push('auth-expired', { title: 'Login expired', message: 'Sign in again, please.' });
  await expect(page.locator('.toast[data-code="auth_expired"]')).toHaveCount(1);
  await expect(page.locator('.toast[data-code="auth_expired"]')).toContainText('Login expired');
  await expect(cardError(page)).toHaveText('Sign in again, please.');
  expect(await shell.calls('stop_watching')).toEqual([{ cmd: 'stop_watching', args: { reason: 'auth-teardown' } }]);
  expect(await shell.commands()).not.toContain('clear_auth');
});

test.describe('the stored session', () => {
  const stored = (expiresAt: number) => ({
    ...EN,
    'sb-127-auth-token': JSON.stringify({
      access_token: ACCESS_TOKEN,
      refresh_token: 'refresh-0',
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: expiresAt,
      user: USER,
    }),
  });

  test('a valid one signs in at start and hands its token over', async ({ page }) => {
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    await AccountStub.install(page);
    const shell = await ShellStub.install(page, { storage: stored(4_000_000_000) });
    await page.goto('/index.html');
    await expect(page.getByRole('navigation')).toBeVisible();
    await expect.poll(() => shell.calls('update_auth_token')).toEqual([{ cmd: 'update_auth_token', args: { token: ACCESS_TOKEN } }]);
  });

  test('a check that hangs shows the sign-in after 5 s; its late answer still signs in', async ({ page }) => {
    const warnings: string[] = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    const start = new Date('2026-03-01T12:00:00Z');
    // Paused before the page loads, so only the test moves the guard's time;
    // a minute ahead, as a loaded machine can take over a second between the
    // two calls and a pause in the past is refused.
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 60_000));
    // An expired stored session: the check waits for its refresh, held here.
    const refresh = heldAnswer(grant());
    const account = await AccountStub.install(page, { refresh: refresh.answer });
    const shell = await ShellStub.install(page, { storage: stored(start.getTime() / 1000 - 60) });
    await page.goto('/index.html');
    // The screen report comes from an effect after the guard's: the guard is armed.
    await expect.poll(() => shell.calls('report_ui_state')).toContainEqual({ cmd: 'report_ui_state', args: { screen: 'loading' } });
    await expect.poll(() => account.paths()).toContain('/auth/v1/token?grant_type=refresh_token');
    await page.clock.runFor(4_999);
    await expect(page.locator('.loading-screen')).toBeVisible();
    // The loading screen names the product: its logo, its name and one line.
    await expect(page.locator('.loading-screen img')).toHaveJSProperty('complete', true);
    expect(await page.locator('.loading-screen img').evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    await expect(page.locator('.loading-screen .auth-name')).toHaveText('ORVEK');
    await expect(page.locator('.loading-screen .loading-tagline')).toHaveText('Watches your matches and tells you what to fix after every round you die in.');
    expect(warnings).not.toContain('Session check timeout — showing login');
    await page.clock.runFor(1);
    await expect(page.getByRole('tab', { name: 'Login' })).toBeVisible();
    expect(warnings).toContain('Session check timeout — showing login');
    expect(await shell.calls('update_auth_token')).toEqual([]);

    await page.clock.resume();
    refresh.release();
    await expect(page.getByRole('navigation')).toBeVisible();
    await expect.poll(() => shell.calls('update_auth_token')).toContainEqual({ cmd: 'update_auth_token', args: { token: ACCESS_TOKEN } });
  });
});

test('a refresh that hangs is given up after 9 s and runs again at the next occasion 20 s on', async ({ page }) => {
  const logs: string[] = [];
  page.on('console', (m) => logs.push(m.text()));
  // The page runs in English, so its console speaks English too.
  const gaveUp = '[Orvek auth] refreshSession did not answer within 9 s (backend) — the next round will try again.';
  const refresh = heldAnswer(grant());
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page, { refresh: refresh.answer });
  const shell = await ShellStub.install(page, { storage: signedInStorage() });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible();
  await shell.listening('auth-refresh-needed');
  await expect.poll(async () => (await shell.calls('update_auth_token')).length).toBe(1);
  await page.clock.pauseAt(new Date('2026-03-01T12:01:00Z'));
  const refreshes = () => account.paths().filter((p) => p === '/auth/v1/token?grant_type=refresh_token').length;

  await shell.push('auth-refresh-needed', {});
  await expect.poll(refreshes).toBe(1);
  await page.clock.runFor(8_999);
  expect(logs).not.toContain(gaveUp);
  await page.clock.runFor(1);
  await expect.poll(() => logs).toContain(gaveUp);
  expect(await shell.calls('update_auth_token')).toHaveLength(1);

  // The late answer still reaches the back end, through the client's refresh event.
  await page.clock.runFor(11_000);
  await page.clock.resume();
  refresh.release();
  await expect.poll(async () => (await shell.calls('update_auth_token')).length).toBe(2);

  // 20 s after the lost race: the next request refreshes again and hands the token over itself.
  await shell.push('auth-refresh-needed', {});
  await expect.poll(refreshes).toBe(2);
  await expect.poll(() => logs).toContain('[Orvek auth] Token refreshed and handed to the back end (backend).');
  expect(logs.filter((l) => l.includes('Refresh skipped'))).toEqual([]);
});

test('a refresh asked for within 20 s of the last one is skipped', async ({ page }) => {
  const logs: string[] = [];
  page.on('console', (m) => logs.push(m.text()));
  const { account, shell } = await open(page);
  await submit(page, 'player@example.com');
  await expect(page.getByRole('navigation')).toBeVisible();
  await shell.listening('auth-refresh-needed');
  // The sign-in hands its token over on its own; counted before that lands,
  // the handover would pass for the refresh's.
  await expect.poll(async () => (await shell.calls('update_auth_token')).length).toBeGreaterThan(0);
  const before = (await shell.calls('update_auth_token')).length;
  await shell.push('auth-refresh-needed', {});
  await expect.poll(() => account.paths()).toContain('/auth/v1/token?grant_type=refresh_token');
  await expect.poll(async () => (await shell.calls('update_auth_token')).length).toBeGreaterThan(before);
  await page.clock.runFor(10_000);
  await shell.push('auth-refresh-needed', {});
  await expect.poll(() => logs.some((l) => l.includes('Refresh skipped (backend)'))).toBe(true);
  expect(account.paths().filter((p) => p.includes('grant_type=refresh_token'))).toHaveLength(1);
});
