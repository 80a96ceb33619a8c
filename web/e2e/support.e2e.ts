import { ACCESS_TOKEN, AccountStub, SERVICE_URL, USER, signedInStorage } from './account-stub';
import type { Answer } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { StubOptions } from './shell-stub';
import type { Page, Route } from '@playwright/test';

// The support view: sending a message to the routed web service (one retry
// for passing failures), the user's earlier messages and the log folder.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const SIGNED_IN = signedInStorage();

/** Answers /api/support from a list, one entry per request; "abort" fails the request. */
async function routeSupport(page: Page, answers: (number | 'abort')[]) {
  const seen: { authorization: string | undefined; body: unknown }[] = [];
  await page.route(`${SERVICE_URL}/api/support`, async (route: Route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') {
      return route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST' } });
    }
    const answer = answers[seen.length] ?? 200;
    seen.push({ authorization: request.headers()['authorization'], body: request.postDataJSON() });
    if (answer === 'abort') return route.abort('connectionfailed');
    await route.fulfill({ status: answer, headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' }, body: '{}' });
  });
  return seen;
}

async function openSupport(page: Page, options: { tickets?: Answer; shell?: StubOptions } = {}) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  const account = await AccountStub.install(page, { supportMessages: options.tickets });
  const shell = await ShellStub.install(page, { storage: SIGNED_IN, ...options.shell });
  await page.goto('/index.html');
  await page.getByRole('navigation').getByRole('button', { name: 'Support' }).click();
  await expect(page.getByRole('heading', { name: 'Support & FAQ' })).toBeVisible();
  // From here on, page time moves only when a test moves it.
  await page.clock.pauseAt(new Date('2026-03-01T12:01:00Z'));
  return { account, shell };
}

/** Resolves once the page has the answer to a support request (or its failure), so a retry timer is set before the clock moves. */
const answered = (page: Page) =>
  Promise.race([
    page.waitForResponse((r) => r.url().startsWith(`${SERVICE_URL}/api/support`) && r.request().method() === 'POST'),
    page.waitForEvent('requestfailed', (r) => r.url().startsWith(`${SERVICE_URL}/api/support`)),
  ]);

const box = (page: Page) => page.locator('textarea[name="support-message"]');
const sendButton = (page: Page) => page.getByRole('button', { name: /^(Send|Sending\.\.\.)$/ });

test.describe('sending a message', () => {
  const retried = [
    { name: '500 then 200', answers: [500, 200] as (number | 'abort')[] },
    { name: 'no answer then 200', answers: ['abort', 200] as (number | 'abort')[] },
    { name: '429 then 200', answers: [429, 200] as (number | 'abort')[] },
  ];
  for (const c of retried) {
    test(`${c.name}: one retry 2.5 s later, then success`, async ({ page }) => {
      const seen = await routeSupport(page, c.answers);
      const { account } = await openSupport(page);
      await box(page).fill('  the card never shows  ');
      const first = answered(page);
      await sendButton(page).click();
      await expect(sendButton(page)).toHaveText('Sending...');
      await expect(box(page)).toBeDisabled();
      await first;
      expect(seen).toHaveLength(1);
      await page.clock.runFor(2_400);
      expect(seen).toHaveLength(1);
      const ticketReads = () => account.paths().filter((p) => p.startsWith('/rest/v1/support_messages')).length;
      const readsBefore = ticketReads();
      await page.clock.runFor(200);
      await expect(page.getByText("Got your message — we'll get back to you soon.")).toBeVisible();
      expect(seen).toEqual([
        { authorization: `Bearer ${ACCESS_TOKEN}`, body: { message: 'the card never shows' } },
        { authorization: `Bearer ${ACCESS_TOKEN}`, body: { message: 'the card never shows' } },
      ]);
      await expect(box(page)).toHaveValue('');
      await expect.poll(ticketReads).toBeGreaterThan(readsBefore);
    });
  }

  test('400 fails at once, without a retry', async ({ page }) => {
    const seen = await routeSupport(page, [400]);
    await openSupport(page);
    await box(page).fill('hello');
    await sendButton(page).click();
    await expect(page.getByText("Couldn't send. Please try again later or email us.")).toBeVisible();
    await page.clock.runFor(5_000);
    expect(seen).toHaveLength(1);
    await box(page).fill('hello again');
    await expect(page.getByText("Couldn't send.", { exact: false })).toHaveCount(0);
  });

  test('two failures end in the failure text', async ({ page }) => {
    const seen = await routeSupport(page, [503, 503]);
    await openSupport(page);
    await box(page).fill('hello');
    const first = answered(page);
    await sendButton(page).click();
    await first;
    expect(seen).toHaveLength(1);
    await page.clock.runFor(2_500);
    await expect(page.getByText("Couldn't send. Please try again later or email us.")).toBeVisible();
    expect(seen).toHaveLength(2);
  });

  test('a blank message cannot be sent', async ({ page }) => {
    await openSupport(page);
    await box(page).fill('   ');
    await expect(sendButton(page)).toBeDisabled();
  });
});

test("the user's messages with their badges, set as text", async ({ page }) => {
  const rows = [
    { id: 3, message: '<b>bold?</b>', status: 'resolved', created_at: '2026-02-07T10:00:00Z' },
    { id: 2, message: 'second', status: 'in_progress', created_at: '2026-02-05T10:00:00Z' },
    { id: 1, message: 'first', status: 'weird', created_at: '2026-01-30T10:00:00Z' },
  ];
  const { account } = await openSupport(page, { tickets: { body: rows } });
  const items = page.locator('.support-tickets li');
  await expect(items).toHaveCount(3);
  await expect(items.nth(0)).toContainText('<b>bold?</b>');
  await expect(items.nth(0).locator('b')).toHaveCount(0);
  await expect(items.nth(0).locator('.ticket-badge')).toHaveText('✓ Resolved');
  await expect(items.nth(0).locator('.ticket-date')).toHaveText('07 Feb');
  await expect(items.nth(1).locator('.ticket-badge')).toHaveText('In progress');
  await expect(items.nth(2).locator('.ticket-badge')).toHaveText('Pending');
  const query = account.paths().find((p) => p.startsWith('/rest/v1/support_messages')) ?? '';
  const params = new URL(query, 'http://x').searchParams;
  expect(params.get('user_id')).toBe(`eq.${USER.id}`);
  expect(params.get('order')).toBe('created_at.desc');
  expect(params.get('limit')).toBe('20');
});

test('a log folder that cannot be opened shows where it is', async ({ page }) => {
  const { shell } = await openSupport(page, { shell: { replies: { open_log_folder: { err: 'no explorer' } } } });
  await page.getByRole('button', { name: 'Open log folder' }).click();
  await expect(page.getByText("Couldn't open the folder", { exact: false })).toBeVisible();
  expect(await shell.commands()).toContain('open_log_folder');
});
