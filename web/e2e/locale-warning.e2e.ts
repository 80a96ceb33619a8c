import { AccountStub, signedInStorage } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubReply } from './shell-stub';
import type { Page } from '@playwright/test';

// The warning for a game client in a language the readers do not fully
// know: read at page start and at every opening of the watch view.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

async function open(page: Page, locale: StubReply, dismissed?: string) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page);
  const storage = { ...signedInStorage(), ...(dismissed ? { orvek_locale_warn_dismissed: dismissed } : {}) };
  const shell = await ShellStub.install(page, { storage, replies: { get_valorant_client_locale: locale } });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
  return shell;
}

const nav = (page: Page, name: string) => page.getByRole('navigation').getByRole('button', { name, exact: true });
const warning = (page: Page) => page.locator('.locale-warning');
const reads = async (shell: ShellStub) => (await shell.calls('get_valorant_client_locale')).length;

test('a German client warns in the watch view until dismissed, and the locale is read again at each opening', async ({ page }) => {
  const shell = await open(page, { ok: 'de_DE' });
  await expect.poll(() => reads(shell), { timeout: 10_000 }).toBe(1);
  await nav(page, 'Watch Match').click();
  await expect.poll(() => reads(shell), { timeout: 10_000 }).toBe(2);
  await expect(warning(page)).toContainText("Your Valorant language isn't fully supported");
  await expect(warning(page)).toContainText('Because your Valorant language is German (Germany),');
  await warning(page).getByRole('button', { name: 'Dismiss' }).click();
  await expect(warning(page)).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem('orvek_locale_warn_dismissed'))).toBe('de_DE');
  await nav(page, 'Dashboard').click();
  await nav(page, 'Watch Match').click();
  await expect.poll(() => reads(shell), { timeout: 10_000 }).toBe(3);
});

const CASES: { name: string; reply: StubReply; dismissed?: string; shown: boolean }[] = [
  { name: 'German, dismissed before', reply: { ok: 'de_DE' }, dismissed: 'de_DE', shown: false },
  { name: 'Brazilian after a dismissed German', reply: { ok: 'pt_BR' }, dismissed: 'de_DE', shown: true },
  { name: 'Turkish in odd capitals', reply: { ok: 'TR_tr' }, shown: false },
  { name: 'not of the language_REGION form', reply: { ok: 'german' }, shown: false },
  { name: 'cannot be read', reply: { err: 'no settings file' }, shown: false },
];
for (const c of CASES) {
  test(`the warning for a client locale: ${c.name}`, async ({ page }) => {
    const shell = await open(page, c.reply, c.dismissed);
    await nav(page, 'Watch Match').click();
    await expect.poll(() => reads(shell), { timeout: 10_000 }).toBe(2);
    await page.clock.runFor(50);
    await expect(warning(page)).toHaveCount(c.shown ? 1 : 0);
  });
}
