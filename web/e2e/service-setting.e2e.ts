import { AccountStub, SERVICE_URL, signedInStorage } from './account-stub';
import { ShellStub, expect, test } from './shell-stub';
import type { Page, Request } from '@playwright/test';

// The program hands the pages its website, support and service settings.
// These pages were built with a service address; the program they run in has
// none: questions, support messages and votes are not sent anywhere (the
// access token would go to the program's own origin), and the page says the
// service is not set up in this build.

test.slow();

const ROW = {
  id: 'm-7',
  created_at: '2026-02-28T20:00:00Z',
  raw_result_json: { map: 'Ascent', agent: 'Jett', score: '13-9', won: true, summary: 'Strong first half.', rounds: [] },
  summary: '',
  weakness: '',
  strength: '',
  focus: '',
};

const UNSET = { websiteUrl: 'https://site.example', supportEmail: '', serviceUrl: '' };

/** Every request for a service route, wherever it was sent. */
function serviceRequests(page: Page): Request[] {
  const seen: Request[] = [];
  page.on('request', (r) => {
    if (/\/api\/(ai\/ask|support|feedback-rating)/.test(r.url())) seen.push(r);
  });
  return seen;
}

async function open(page: Page, lang: 'en' | 'tr' = 'en') {
  await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await AccountStub.install(page, { analyses: { body: [ROW] } });
  await ShellStub.install(page, { storage: signedInStorage(lang), settings: UNSET });
  await page.goto('/index.html');
  await expect(page.getByRole('navigation')).toBeVisible({ timeout: 15_000 });
}

async function openReport(page: Page) {
  await page.getByRole('navigation').getByRole('button', { name: /History|Geçmiş/ }).click();
  await page.locator('.match-row').first().click();
  await expect(page.locator('[data-view="match-detail"]')).toBeVisible();
}

test('Ask coach and a vote send nothing and say the service is not set up', async ({ page }) => {
  const seen = serviceRequests(page);
  await open(page);
  expect(await page.evaluate(() => window.__ORVEK__?.settings)).toEqual(UNSET);
  await openReport(page);
  await page.locator('input[name="ask-coach"]').fill('why did I lose?');
  await page.locator('input[name="ask-coach"]').press('Enter');
  await expect(page.locator('.askc')).toContainText("The coaching service is not set up in this build, so questions can't be sent.");
  await expect(page.locator('.askc').getByRole('button', { name: 'Try again' })).toHaveCount(0);

  const row = page.locator('[data-rating-key="report:m-7"]');
  await row.getByRole('button', { name: 'Helpful', exact: true }).click();
  await expect(row.locator('.rating-label')).toHaveText('Your choice is marked');
  expect(seen.map((r) => r.url())).toEqual([]);
});

test('a support message is not sent and the page says why, in Turkish too', async ({ page }) => {
  const seen = serviceRequests(page);
  await open(page, 'tr');
  await page.getByRole('navigation').getByRole('button', { name: 'Destek' }).click();
  await page.locator('textarea[name="support-message"]').fill('Overlay does not show.');
  await page.getByRole('button', { name: 'Gönder', exact: true }).click();
  await expect(page.locator('.support-result.failed')).toHaveText('Destek servisi bu sürümde kurulu değil; mesaj buradan gönderilemez.');
  expect(seen.map((r) => r.url())).toEqual([]);
});

test('the website the program hands over is the one the pages show', async ({ page }) => {
  await open(page);
  await expect(page.locator('.website-button')).toContainText('site.example');
  expect(SERVICE_URL).not.toBe('');
});

// A page link the program could not open: a plain browser opens it in a new
// window itself, the program's own window does not ask the program twice.
test("a refused website link opens a new window only outside the program's window", async ({ page }) => {
  for (const windowed of [false, true]) {
    await test.step(windowed ? 'in the program window' : 'in a plain browser', async () => {
      const tab = await page.context().newPage();
      await tab.addInitScript(() => {
        const opened: string[] = [];
        (window as unknown as { __opened: string[] }).__opened = opened;
        window.open = (url?: string | URL) => {
          opened.push(String(url));
          return null;
        };
      });
      await AccountStub.install(tab, { analyses: { body: [ROW] } });
      const shell = await ShellStub.install(tab, {
        storage: signedInStorage(),
        settings: { ...UNSET, windowed },
        replies: { open_url: { err: 'URL not allowed' } },
      });
      const failed = tab.waitForEvent('console', (m) => m.text().startsWith('Failed to open URL:'));
      await tab.goto('/index.html');
      await tab.locator('.website-button').click();
      await failed;
      expect(await shell.calls('open_url')).toHaveLength(1);
      expect(await tab.evaluate(() => (window as unknown as { __opened: string[] }).__opened)).toEqual(windowed ? [] : ['https://site.example']);
      await tab.close();
    });
  }
});
