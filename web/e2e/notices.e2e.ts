import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// Notices, the error page and the update flow. Timers run on page.clock.

const EN = { 'orvek-lang': 'en', orvek_fb_lang: 'en' };

async function open(page: Page, options: Parameters<typeof ShellStub.install>[1] = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const shell = await ShellStub.install(page, { storage: EN, ...options });
  await page.goto('/index.html');
  await expect(page.getByRole('tab', { name: 'Login' })).toBeVisible();
  await shell.listening('error-toast');
  return shell;
}

const toastCards = (page: Page) => page.locator('.toast');

/** From here on page time moves only when the test moves it: at real speed a
 *  loaded machine stretches the 2 s dedupe window or cuts a notice's stand short. */
const freezeClock = (page: Page) => page.clock.pauseAt(new Date('2026-03-01T12:01:00Z'));

test.describe('notices from "error-toast"', () => {
  test('a seventh notice pushes the oldest out at the next pruning tick', async ({ page }) => {
    const shell = await open(page);
    for (let i = 1; i <= 7; i++) {
      await shell.push('error-toast', { code: `code_${i}`, title: `T${i}`, message: 'm', severity: 'warning' });
      await page.clock.runFor(100);
    }
    await page.clock.runFor(250);
    await expect(toastCards(page)).toHaveCount(6);
    await expect(toastCards(page).first()).toHaveAttribute('data-code', 'code_2');
  });

  test('the same code within 2000 ms is dropped and logged, after 2500 ms it stands', async ({ page }) => {
    const shell = await open(page);
    await freezeClock(page);
    const logs: string[] = [];
    page.on('console', (m) => logs.push(m.text()));
    const payload = { code: 'capture_failed', title: 'Capture', message: 'x', severity: 'warning' };
    await shell.push('error-toast', payload);
    await page.clock.runFor(1500);
    await shell.push('error-toast', payload);
    await expect(toastCards(page)).toHaveCount(1);
    expect(logs.some((l) => l.includes('[error-toast] deduped within 2s: capture_failed'))).toBe(true);
    await page.clock.runFor(1000);
    await shell.push('error-toast', payload);
    await expect(toastCards(page)).toHaveCount(2);
  });

  const retries = [
    { retry: 30, shownMs: 31500, countdown: 'Retry in 30s' },
    { retry: 300, shownMs: 121500, countdown: 'Retry in 300s' },
  ];
  for (const r of retries) {
    test(`retry_after ${r.retry} stands ${r.shownMs} ms with its countdown`, async ({ page }) => {
      const shell = await open(page);
      await freezeClock(page);
      await shell.push('error-toast', { code: 'ai_rate_limit', title: 'Slow down', message: 'm', severity: 'warning', retry_after: r.retry });
      const card = toastCards(page);
      await expect(card.locator('.toast-countdown')).toHaveText(r.countdown);
      await page.clock.runFor(10_000);
      await expect(card.locator('.toast-countdown')).toHaveText(`Retry in ${r.retry - 10}s`);
      await page.clock.runFor(r.shownMs - 10_000 - 500);
      await expect(card).toHaveCount(1);
      if (r.retry * 1000 < r.shownMs) await expect(card.locator('.toast-countdown')).toHaveText('You can retry now');
      await page.clock.runFor(750);
      await expect(card).toHaveCount(0);
    });
  }

  test('a daily limit shows no countdown; a payload without code is ignored', async ({ page }) => {
    const shell = await open(page);
    await shell.push('error-toast', { title: 'no code' });
    await shell.push('error-toast', { code: 'ai_rate_limit_daily', title: 'Daily', severity: 'warning', retry_after: 600 });
    await expect(toastCards(page)).toHaveCount(1);
    await expect(toastCards(page).locator('.toast-countdown')).toHaveCount(0);
    await toastCards(page).getByRole('button', { name: 'Dismiss' }).click();
    await expect(toastCards(page)).toHaveCount(0);
  });
});

test('a render failure shows the error page and is reported once', async ({ page }) => {
  const shell = await ShellStub.install(page, { storage: EN, replies: { open_log_folder: { err: 'no opener' } } });
  await page.goto('/e2e/pages/render-error.html');
  await page.getByRole('button', { name: 'crash' }).click();
  await expect(page.getByRole('heading', { name: 'Something went wrong' })).toBeVisible();
  await page.getByRole('button', { name: 'Open log folder' }).click();
  await expect(page.getByText("Couldn't open the folder. Open it manually")).toBeVisible();
  await page.evaluate(() => {
    for (const message of ['ResizeObserver loop completed', 'boom', 'boom again']) {
      window.dispatchEvent(new ErrorEvent('error', { message }));
    }
  });
  await expect.poll(() => shell.calls('report_ui_error')).toEqual([
    { cmd: 'report_ui_error', args: { code: 'render' } },
    { cmd: 'report_ui_error', args: { code: 'window_error' } },
  ]);
});

test.describe('the update flow', () => {
  const update = { ok: { version: '1.1.0', currentVersion: '1.0.23', body: 'Faster cards\nsecond line' } };
  const confirm = (page: Page) => page.locator('.toast[data-code="update_confirm"]');
  const progress = (page: Page) => page.locator('.toast[data-code="update_progress"] .toast-message');

  test('available → confirmed → progress with a length → restart', async ({ page }) => {
    const shell = await open(page, {
      replies: {
        'plugin:updater|check': update,
        'plugin:updater|download_and_install': { hold: true },
      },
    });
    await expect(confirm(page)).toContainText('v1.1.0 is ready to install');
    await expect(confirm(page)).toContainText(' — Faster cards');
    await expect(page.locator('.toast[data-code="update_status"]')).toContainText('New version: v1.1.0');
    await confirm(page).getByRole('button', { name: 'Update now' }).click();
    await expect.poll(() => shell.commands()).toContain('plugin:updater|download_and_install');
    const marked = (await shell.commands()).indexOf('telemetry_mark_update_started');
    expect(marked).toBeGreaterThan(-1);
    expect(marked).toBeLessThan((await shell.commands()).indexOf('plugin:updater|download_and_install'));
    await shell.push('updater-download', { event: 'Started', contentLength: 4000 });
    await expect(progress(page)).toHaveText('0% — the app will restart when done.');
    await shell.push('updater-download', { event: 'Progress', chunkLength: 1000 });
    await expect(progress(page)).toHaveText('25% — the app will restart when done.');
    await shell.push('updater-download', { event: 'Progress', chunkLength: 5000 });
    await expect(progress(page)).toHaveText('100% — the app will restart when done.');
    await shell.push('updater-download', { event: 'Finished' });
    await expect(progress(page)).toHaveText('The app will restart shortly.');
    await shell.release('plugin:updater|download_and_install', { ok: null });
    await expect.poll(() => shell.commands()).toContain('plugin:process|restart');
  });

  test('a refused signature at install: the failure notice, no restart', async ({ page }) => {
    const shell = await open(page, {
      replies: {
        'plugin:updater|check': update,
        'plugin:updater|download_and_install': {
          events: [
            { event: 'updater-download', payload: { event: 'Started', contentLength: null } },
            { event: 'updater-download', payload: { event: 'Progress', chunkLength: 524288 } },
          ],
          err: 'signature does not match',
        },
      },
    });
    await confirm(page).getByRole('button', { name: 'Update now' }).click();
    // The failed install removes the progress notice and says so.
    await expect(page.locator('.toast[data-code="update_status"]')).toContainText('The download or verification failed.');
    await expect(page.locator('.toast[data-code="update_progress"]')).toHaveCount(0);
    const codes = (await shell.calls('report_ui_error')).map((c) => c.args.code);
    expect(codes).toEqual(['updater_install_error']);
    expect(await shell.commands()).toContain('telemetry_update_aborted');
    expect(await shell.commands()).not.toContain('plugin:process|restart');
  });

  test('progress in megabytes while the download runs', async ({ page }) => {
    const shell = await open(page, {
      replies: { 'plugin:updater|check': update, 'plugin:updater|download_and_install': { hold: true } },
    });
    await confirm(page).getByRole('button', { name: 'Update now' }).click();
    await expect.poll(() => shell.commands()).toContain('plugin:updater|download_and_install');
    await shell.push('updater-download', { event: 'Started' });
    await shell.push('updater-download', { event: 'Progress', chunkLength: 524288 });
    await expect(progress(page)).toHaveText('0.5 MB — the app will restart when done.');
    await shell.push('updater-download', { event: 'Progress', chunkLength: 734003 });
    await expect(progress(page)).toHaveText('1.2 MB — the app will restart when done.');
  });

  test('no answer within 90.5 s declines, also after the notice was dismissed', async ({ page }) => {
    const shell = await open(page, { replies: { 'plugin:updater|check': update } });
    await expect(confirm(page)).toBeVisible();
    await confirm(page).getByRole('button', { name: 'Dismiss' }).click();
    await page.clock.runFor(90_000);
    expect(await shell.commands()).not.toContain('telemetry_update_aborted');
    await page.clock.runFor(600);
    await page.clock.runFor(30_000);
    expect(await shell.commands()).not.toContain('telemetry_mark_update_started');
    expect(await shell.commands()).not.toContain('plugin:updater|download_and_install');
  });

  test('the check runs again after six hours', async ({ page }) => {
    const shell = await open(page);
    await expect.poll(async () => (await shell.calls('plugin:updater|check')).length).toBe(1);
    await page.clock.runFor(21_600_000);
    await expect.poll(async () => (await shell.calls('plugin:updater|check')).length).toBe(2);
    // An automatic check that finds nothing shows nothing.
    await expect(page.locator('.toast')).toHaveCount(0);
  });
});
