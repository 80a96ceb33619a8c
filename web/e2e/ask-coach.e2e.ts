import { ACCESS_TOKEN, AccountStub, signedInStorage } from './account-stub';
import { routeAsk } from './service-stub';
import type { ServiceReply } from './service-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page } from '@playwright/test';

// The ask-coach panels of a saved match, under its report and under a round,
// against a routed stub of the web service's question route.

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

async function openReport(page: Page, row: Record<string, unknown> = ROW, storage: Record<string, string> = SIGNED_IN) {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page, { analyses: { body: [row] } });
  await ShellStub.install(page, { storage });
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
  const cases: { name: string; reply: ServiceReply }[] = [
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

test('a round asks about itself: its context in the coaching language, the answer as text, then session and quota answers', async ({ page }) => {
  const row = {
    ...ROW,
    id: 'm-2',
    raw_result_json: {
      map: 'bind',
      agent: 'sova',
      side: 'defending',
      score: '7-13',
      won: false,
      rounds: [
        { roundNumber: 1, won: true, survived: true },
        { roundNumber: 2, won: false, survived: false, score: '1-1', feedback: { deathAnalysis: 'Held a wide angle on B Long.', nextRoundPlan: 'Play off the Showers wall.' } },
      ],
    },
  };
  const seen = await routeAsk(page, [
    { status: 200, body: { answer: '<b onclick="window.__pwned=1">Jiggle</b> the angle.' } },
    { status: 401, body: { error: 'invalid token' } },
    { status: 429, body: { error: 'Daily quota exceeded', retryAfter: 3600 } },
  ]);
  // Texts in English, coaching in Turkish: the question carries the coaching language.
  await openReport(page, row, { ...SIGNED_IN, orvek_fb_lang: 'tr' });
  // No report texts: the round's compact panel is the only one, and the survived round has none.
  await expect(page.locator('.askc')).toHaveCount(1);
  const panel = page.locator('.round-card[data-round="2"] .askc.sm');
  const ask = (question: string) => panel.locator('input[name="ask-coach"]').fill(question).then(() => panel.getByRole('button', { name: 'Ask coach' }).click());
  await expect(panel.locator('input[name="ask-coach"]')).toHaveAttribute('placeholder', 'Ask about this round…');

  await ask('where should I stand?');
  await expect(panel.locator('.askc-answer p').nth(1)).toHaveText('<b onclick="window.__pwned=1">Jiggle</b> the angle.');
  await expect(panel.locator('.askc-answer b')).toHaveCount(0);
  expect(seen[0]).toEqual({
    authorization: `Bearer ${ACCESS_TOKEN}`,
    body: {
      question: 'where should I stand?',
      lang: 'tr',
      context: { kind: 'round', map: 'Bind', agent: 'Sova', side: 'defense', score: '1-1', roundNumber: 2, deathAnalysis: 'Held a wide angle on B Long.', nextRoundSuggestion: 'Play off the Showers wall.' },
    },
  });

  await ask('and after that?');
  await expect(panel.locator('.askc-status')).toHaveText("Couldn't verify your session — try signing out and back in.");
  await expect(panel.getByRole('button', { name: 'Try again' })).toHaveCount(0);
  await ask('and after that?');
  await expect(panel.locator('.askc-status')).toHaveText("You've used today's question quota (20/day). You can ask again tomorrow.");
  await expect(panel.locator('.askc-answer')).toContainText('Your question: where should I stand?');
  expect(seen).toHaveLength(3);
});
