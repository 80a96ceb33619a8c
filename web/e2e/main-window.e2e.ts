import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// The main window's frame: languages, the start of the page, notices, the
// error page and the update flow, against the stub shell.

async function open(page: Page, options: Parameters<typeof ShellStub.install>[1] = {}) {
  const shell = await ShellStub.install(page, options);
  await page.goto('/index.html');
  await expect(page.getByRole('tab', { name: /Giriş Yap|Login/ })).toBeVisible();
  return shell;
}

test.describe('language at start', () => {
  const cases: { name: string; storage: Record<string, string>; tz: string; locale: string; ui: string[]; fb: string[] }[] = [
    { name: 'stored', storage: { 'orvek-lang': 'en', orvek_fb_lang: 'tr' }, tz: 'America/New_York', locale: 'tr-TR', ui: ['en', 'stored'], fb: ['tr', 'stored'] },
    { name: 'Istanbul time zone', storage: {}, tz: 'Europe/Istanbul', locale: 'en-US', ui: ['tr', 'detect_tz'], fb: ['tr', 'detect_tz'] },
    { name: 'Turkish browser', storage: {}, tz: 'America/New_York', locale: 'tr-TR', ui: ['tr', 'detect_navlang'], fb: ['tr', 'detect_navlang'] },
    { name: 'nothing Turkish', storage: {}, tz: 'America/New_York', locale: 'en-US', ui: ['en', 'detect_none'], fb: ['en', 'detect_none'] },
    { name: 'stored "de" is detected again', storage: { 'orvek-lang': 'de' }, tz: 'America/New_York', locale: 'en-US', ui: ['en', 'detect_none'], fb: ['en', 'detect_none'] },
  ];
  for (const c of cases) {
    test.describe(c.name, () => {
      test.use({ timezoneId: c.tz, locale: c.locale });
      test('pushes both languages with their origins', async ({ page }) => {
        const shell = await open(page, { storage: c.storage });
        await expect.poll(() => shell.calls('set_ui_lang')).toEqual([{ cmd: 'set_ui_lang', args: { lang: c.ui[0], source: c.ui[1] } }]);
        expect(await shell.calls('set_feedback_lang')).toEqual([{ cmd: 'set_feedback_lang', args: { lang: c.fb[0], source: c.fb[1] } }]);
        expect(await shell.emitted('ui-lang')).toEqual([{ event: 'ui-lang', payload: { lang: c.ui[0] } }]);
        expect(await page.evaluate(() => [localStorage.getItem('orvek-lang'), localStorage.getItem('orvek_fb_lang')])).toEqual([c.ui[0], c.fb[0]]);
      });
    });
  }
});

test.describe('the sign-in card TR/EN switch', () => {
  test.use({ timezoneId: 'America/New_York', locale: 'en-US' });

  test('at the first start the feedback language follows', async ({ page }) => {
    const shell = await open(page);
    await page.getByRole('button', { name: 'TR', exact: true }).click();
    await expect(page.getByRole('tab', { name: 'Giriş Yap' })).toBeVisible();
    await expect.poll(() => shell.calls('set_ui_lang')).toEqual([
      { cmd: 'set_ui_lang', args: { lang: 'en', source: 'detect_none' } },
      { cmd: 'set_ui_lang', args: { lang: 'tr', source: 'login_toggle' } },
    ]);
    expect(await shell.calls('set_feedback_lang')).toEqual([
      { cmd: 'set_feedback_lang', args: { lang: 'en', source: 'detect_none' } },
      { cmd: 'set_feedback_lang', args: { lang: 'tr', source: 'login_follow' } },
    ]);
    // Choosing the language already set sends nothing.
    await page.getByRole('button', { name: 'TR', exact: true }).click();
    expect((await shell.calls('set_ui_lang')).length).toBe(2);
    expect((await shell.emitted('ui-lang')).map((e) => e.payload)).toEqual([{ lang: 'en' }, { lang: 'tr' }]);
  });

  test('a stored feedback language is left alone', async ({ page }) => {
    const shell = await open(page, { storage: { orvek_fb_lang: 'en' } });
    await page.getByRole('button', { name: 'TR', exact: true }).click();
    await expect.poll(async () => (await shell.calls('set_ui_lang')).length).toBe(2);
    expect(await shell.calls('set_feedback_lang')).toEqual([{ cmd: 'set_feedback_lang', args: { lang: 'en', source: 'stored' } }]);
  });
});

test('the start of the page invokes its commands in order', async ({ page }) => {
  const shell = await open(page, {
    storage: { riotId: 'old', orvek_riot_id: 'old', 'orvek-lang': 'tr', orvek_fb_lang: 'tr' },
    replies: { 'plugin:app|version': { ok: '1.0.23' } },
  });
  await expect.poll(() => shell.commands()).toContain('plugin:updater|check');
  const calls = await shell.calls();
  expect(calls.slice(0, 8)).toEqual([
    { cmd: 'report_ui_state', args: { screen: 'loading' } },
    { cmd: 'report_ui_state', args: { pageVisible: true } },
    { cmd: 'watch_status', args: { nav: 'navigate' } },
    { cmd: 'valorant_display_mode', args: {} },
    { cmd: 'widget_status', args: {} },
    { cmd: 'get_valorant_client_locale', args: {} },
    { cmd: 'plugin:app|version', args: {} },
    { cmd: 'set_ui_lang', args: { lang: 'tr', source: 'stored' } },
  ]);
  const rest = calls.slice(8).map((c) => c.cmd);
  expect(rest).toEqual(expect.arrayContaining(['set_feedback_lang', 'report_ui_state', 'plugin:updater|check']));
  expect(calls.filter((c) => c.cmd === 'report_ui_state' && c.args.screen === 'auth')).toHaveLength(1);
  expect(await page.evaluate(() => [localStorage.getItem('riotId'), localStorage.getItem('orvek_riot_id')])).toEqual([null, null]);
});
