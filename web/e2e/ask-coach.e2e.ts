import { ACCESS_TOKEN, AccountStub, SERVICE_URL, signedInStorage } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page, Route } from '@playwright/test';

// The ask-coach panel under a saved match report, against a routed stub of
// the web service's question route.

// Each test loads the whole signed-in page and waits on routed answers; on a
// loaded two-core machine that alone can take most of the default 20 s.
test.slow();

const SIGNED_IN = signedInStorage();

const ROW = {
  id: 'm-1',
  created_at: '2026-02-28T20:00:00Z',
  raw_result_json: { map: 'ascent', agent: 'jett', side: 'attacking', score: '13-9', won: true, summary: 'Strong first half.', mistake: 'Peeked A Main alone.', decisionScore: '8,5 of 10' },
  summary: '',
  weakness: '',
  strength: '',
  focus: '',
};

interface Reply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

async function routeAsk(page: Page, replies: Reply[]) {
  const seen: { authorization: string | undefined; body: Record<string, unknown> }[] = [];
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Expose-Headers': '*' };
  await page.route(`${SERVICE_URL}/api/ai/ask`, async (route: Route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    const reply = replies[seen.length] ?? { status: 200, body: { answer: 'ok' } };
    seen.push({ authorization: request.headers()['authorization'], body: request.postDataJSON() });
    await route.fulfill({ status: reply.status, headers: { ...cors, 'Content-Type': 'application/json', ...reply.headers }, body: JSON.stringify(reply.body ?? {}) });
  });
  return seen;
}

async function openReport(page: Page) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page, { analyses: { body: [ROW] } });
  await ShellStub.install(page, { storage: SIGNED_IN });
  await page.goto('/index.html');
  await page.getByRole('navigation').getByRole('button', { name: 'History' }).click();
  await page.locator('.match-row').first().click();
  await expect(page.locator('.askc')).toBeVisible();
  await page.clock.pauseAt(new Date('2026-03-01T12:01:00Z'));
}

const input = (page: Page) => page.locator('input[name="ask-coach"]');
const askButton = (page: Page) => page.locator('.askc').getByRole('button', { name: 'Ask coach' });
const status = (page: Page) => page.locator('.askc-status');

test('the question length: "ab" cannot be sent and typing stops at 300', async ({ page }) => {
  await routeAsk(page, []);
  await openReport(page);
  await input(page).fill('ab');
  await expect(askButton(page)).toBeDisabled();
  await input(page).press('Enter');
  await input(page).fill('x'.repeat(301));
  await expect(input(page)).toHaveValue('x'.repeat(300));
  await expect(page.locator('.askc-count')).toHaveText('300/300');
  await expect(page.locator('.askc-count')).toHaveClass(/high/);
});

test('an answer is shown as text with the question, sent with the token, the coaching language and the context', async ({ page }) => {
  const seen = await routeAsk(page, [{ status: 200, body: { answer: '  <img src=x onerror="window.__pwned=1"> hold A  ' } }]);
  await openReport(page);
  await input(page).fill('  why did I lose?  ');
  await input(page).press('Enter');
  await expect(page.locator('.askc-answer')).toContainText('Your question: why did I lose?');
  await expect(page.locator('.askc-answer p').nth(1)).toHaveText('<img src=x onerror="window.__pwned=1"> hold A');
  await expect(page.locator('.askc-answer img')).toHaveCount(0);
  await expect(input(page)).toHaveValue('');
  expect(seen).toHaveLength(1);
  expect(seen[0].authorization).toBe(`Bearer ${ACCESS_TOKEN}`);
  expect(seen[0].body).toMatchObject({ question: 'why did I lose?', lang: 'en', context: { kind: 'report', map: 'Ascent', score: '13-9', summary: 'Strong first half.' } });
});

test('an upstream 502 is retried once after 2 s; a second one shows the coach text', async ({ page }) => {
  const seen = await routeAsk(page, [
    { status: 502, body: { code: 'upstream_timeout' } },
    { status: 502, body: { code: 'upstream_timeout' } },
  ]);
  await openReport(page);
  await input(page).fill('what now?');
  await askButton(page).click();
  await expect(status(page)).toHaveText('No answer yet — retrying once…');
  await page.clock.runFor(1_900);
  expect(seen).toHaveLength(1);
  await page.clock.runFor(200);
  await expect(status(page)).toContainText("The coach couldn't answer right now. Try again.");
  expect(seen).toHaveLength(2);
  await expect(page.getByRole('button', { name: 'Try again' })).toBeVisible();
});

test.describe('429 answers', () => {
  const daily = "You've used today's question quota (20/day). You can ask again tomorrow.";
  const cases: { name: string; reply: Reply }[] = [
    { name: 'daily quota text with retryAfter 3600', reply: { status: 429, body: { error: 'Daily quota exceeded', retryAfter: 3600 } } },
    { name: 'only the header Retry-After 900', reply: { status: 429, body: {}, headers: { 'Retry-After': '900' } } },
  ];
  for (const c of cases) {
    test(`${c.name}: the daily-limit text, no countdown`, async ({ page }) => {
      await routeAsk(page, [c.reply]);
      await openReport(page);
      await input(page).fill('what now?');
      await askButton(page).click();
      await expect(status(page)).toHaveText(daily);
      await expect(askButton(page)).toBeEnabled();
    });
  }

  test('retryAfter 45: a countdown with the button disabled until 0', async ({ page }) => {
    await routeAsk(page, [{ status: 429, body: { error: 'Too many requests', retryAfter: 45 } }]);
    await openReport(page);
    await input(page).fill('what now?');
    await askButton(page).click();
    await expect(status(page)).toHaveText('Too many questions in a row — retry in 45s. (Daily limit: 20)');
    await expect(askButton(page)).toBeDisabled();
    await page.clock.runFor(1_000);
    await expect(status(page)).toHaveText('Too many questions in a row — retry in 44s. (Daily limit: 20)');
    for (let i = 0; i < 44; i++) await page.clock.runFor(1_000);
    await expect(status(page)).toHaveText('You can retry now.');
    await expect(askButton(page)).toBeEnabled();
  });
});
