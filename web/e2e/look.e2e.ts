import { AccountStub, WEBSITE_URL, signedInStorage } from './account-stub';
import { ShellStub, emptyInterpolations, expect, test } from './shell-stub';
import type { Locator, Page } from '@playwright/test';

// What a new player sees first: the sign-in card with and without the
// outside services, and a tour of every page in both languages that looks for
// what a screenshot would show wrong: a left-out value, a picture that did
// not load, a text in the other language, a white browser control, a page
// that opens scrolled down.

test.slow();

const BARE = () => {
  const url = process.env.ORVEK_E2E_BARE_URL;
  if (!url) throw new Error('ORVEK_E2E_BARE_URL is not set: run the browser tests through playwright.config.ts');
  return url;
};

/**
 * Pictures on screen that did not load (a loaded one has a width of its own).
 * A picture that has just come on screen may still be on its way, so each is
 * first let finish, loaded or failed: asking at once failed on a loaded run.
 */
async function brokenPictures(page: Page): Promise<string[]> {
  return page.locator('img:visible').evaluateAll(async (imgs) => {
    const pictures = imgs as HTMLImageElement[];
    const settled = (img: HTMLImageElement) =>
      img.complete
        ? Promise.resolve()
        : new Promise<void>((done) => {
            img.addEventListener('load', () => done(), { once: true });
            img.addEventListener('error', () => done(), { once: true });
          });
    await Promise.all(pictures.map(settled));
    return pictures.filter((img) => img.naturalWidth === 0).map((img) => img.getAttribute('src') ?? '');
  });
}

async function expectCleanScreen(page: Page, where: string) {
  expect(await emptyInterpolations(page), `${where}: a value left out`).toEqual([]);
  expect(await brokenPictures(page), `${where}: pictures that did not load`).toEqual([]);
}

const card = (page: Page) => page.locator('.auth-card');

test.describe('the sign-in card', () => {
  test('names the product, tilts with the pointer and checks its fields before asking anyone', async ({ page }) => {
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    const account = await AccountStub.install(page);
    const shell = await ShellStub.install(page, { storage: { 'orvek-lang': 'en', orvek_fb_lang: 'en' } });
    await page.goto('/index.html');
    await expect(card(page).locator('.auth-name')).toHaveText('ORVEK');
    await expect(card(page).locator('.auth-tagline')).toHaveText('Watches your matches and tells you what to fix after every round you die in.');
    await expect(card(page).locator('.auth-beta')).toHaveText('BETA');
    await expect(card(page).getByRole('img', { name: 'ORVEK' })).toHaveJSProperty('width', 140);
    expect(await card(page).evaluate((el) => [getComputedStyle(el).width, getComputedStyle(el).paddingTop])).toEqual(['420px', '40px']);
    await expect(page.locator('.auth-glow')).toHaveCount(2);
    await expect(page.locator('.auth-figure')).toHaveCount(2);
    await expect(card(page).locator('input[name="orvek-password"]')).toHaveAttribute('placeholder', 'Your password');
    await expectCleanScreen(page, 'sign-in');

    // The pointer at the top right corner tilts the card by the most; leaving flattens it.
    const box = (await page.locator('.auth-screen').boundingBox())!;
    await page.mouse.move(box.x + box.width - 2, box.y + 12);
    await expect(card(page)).toHaveAttribute('style', /rotateX\(2\.\d+deg\) rotateY\(2\.\d+deg\)/);
    // The way React hears that the pointer left: a pointer-out to nowhere.
    await page.locator('.auth-screen').dispatchEvent('pointerout', { relatedTarget: null });
    await expect(card(page)).not.toHaveAttribute('style', /rotate/);

    const submit = card(page).getByRole('button', { name: 'Login', exact: true });
    const cases = [
      { identifier: '', password: '', message: 'Enter your email or username' },
      { identifier: '   ', password: 'x', message: 'Enter your email or username' },
      { identifier: 'ace', password: '', message: 'Enter your password' },
    ];
    for (const c of cases) {
      await card(page).locator('input[name="orvek-email"]').fill(c.identifier);
      await card(page).locator('input[name="orvek-password"]').fill(c.password);
      await submit.click();
      await expect(card(page).locator('.auth-error')).toHaveText(c.message);
    }
    expect(account.paths()).toEqual([]);

    // The register countdown ends on the website's name.
    await card(page).getByRole('tab', { name: 'Register' }).click();
    await page.clock.runFor(2000);
    await expect(card(page).locator('.auth-info')).toHaveText('Finish registering on orvek.example, then come back here and sign in with the same credentials.');
    await expect.poll(() => shell.calls('open_url')).toEqual([{ cmd: 'open_url', args: { url: `${WEBSITE_URL}/register` } }]);
    await expectCleanScreen(page, 'sign-in after the countdown');
  });

  for (const lang of ['en', 'tr'] as const) {
    test(`${lang}: a build with no account service or website says so and offers no link that cannot work`, async ({ page }) => {
      const shell = await ShellStub.install(page, { storage: { 'orvek-lang': lang, orvek_fb_lang: lang } });
      await page.goto(`${BARE()}/index.html`);
      const texts = {
        en: { notSetUp: 'Sign-in is not set up in this build.', noSite: "This build has no website address, so registering and password help can't be opened from here.", login: 'Login' },
        tr: { notSetUp: 'Bu sürümde giriş ayarlanmamış.', noSite: 'Bu sürümde web sitesi adresi yok; kayıt ve şifre yardımı buradan açılamıyor.', login: 'Giriş Yap' },
      }[lang];
      await expect(card(page).locator('[data-note="no-account-service"]')).toHaveText(texts.notSetUp);
      await expect(card(page).locator('[data-note="no-website"]')).toHaveText(texts.noSite);
      await expect(card(page).getByRole('tab')).toHaveCount(1);
      await expect(card(page).locator('.auth-links, .auth-register-line')).toHaveCount(0);
      await expect(card(page).locator('.auth-name')).toHaveText('ORVEK');
      await card(page).locator('input[name="orvek-email"]').fill('player@example.com');
      await card(page).locator('input[name="orvek-password"]').fill('hunter2!');
      await card(page).getByRole('button', { name: texts.login, exact: true }).click();
      await expect(card(page).locator('.auth-error')).toHaveText(texts.notSetUp);
      await expectCleanScreen(page, `bare sign-in ${lang}`);
      expect(await shell.calls('open_url')).toEqual([]);
    });
  }
});

const won = (n: number) => Array.from({ length: n }, () => ({ won: true, survived: true, aliveEvidence: true }));
const lost = (n: number, place = 'A Main') => Array.from({ length: n }, () => ({ result: 'loss', survived: false, deathLocation: place }));
const ROWS = [
  { id: 'm1', created_at: '2026-02-28T20:00:00Z', raw_result_json: { map: 'Ascent', agent: 'Jett', side: 'attacking', score: '13-9', won: true, summary: 'Strong first half.', mistake: 'Peeked A Main alone.', bestRound: 'R4 clutch', decisionScore: 8, rounds: [...won(2), ...lost(3), { won: true, survived: true, score: '3-3' }] } },
  { id: 'm2', created_at: '2026-02-27T20:00:00Z', raw_result_json: { map: 'Bind', agent: 'Raze', rounds: [...won(7), ...lost(5, 'B Long')], decisionScore: 6 } },
  { id: 'm3', created_at: '2026-02-26T20:00:00Z', raw_result_json: { map: 'Haven', agent: 'Sage', won: false, score: '5-13', decisionScore: 4, mistake: 'Late rotations.' } },
  { id: 'm4', created_at: '2026-02-25T20:00:00Z', raw_result_json: { map: 'Split', agent: 'Jett', won: true, score: '13-11' } },
  { id: 'm5', created_at: '2026-02-24T20:00:00Z', raw_result_json: { map: 'Lotus', agent: 'Omen', won: false, score: '9-13' } },
];

const TEXTS = {
  en: { dashboard: 'Dashboard', watch: 'Watch Match', history: 'History', progress: 'My Progress', settings: 'Settings', support: 'Support', account: 'Account Settings', general: 'General Settings' },
  tr: { dashboard: 'Ana Sayfa', watch: 'Maçı İzle', history: 'Geçmiş', progress: 'Gelişimim', settings: 'Ayarlar', support: 'Destek', account: 'Hesap Ayarları', general: 'Genel Ayarlar' },
};

/** Form controls whose ground is a browser default: white or the light button grey. */
async function whiteControls(scope: Locator): Promise<string[]> {
  return scope.locator('input:visible, textarea:visible, select:visible, button:visible').evaluateAll((els) =>
    els
      .filter((el) => {
        const bg = getComputedStyle(el).backgroundColor;
        return /^rgba?\((2[2-5]\d), (2[2-5]\d), (2[2-5]\d)(, 1)?\)$/.test(bg);
      })
      .map((el) => `${el.tagName.toLowerCase()} ${el.getAttribute('name') ?? el.textContent?.trim() ?? ''}`),
  );
}

for (const lang of ['en', 'tr'] as const) {
  test(`${lang}: every page, as a new player sees it`, async ({ page }) => {
    const t = TEXTS[lang];
    await AccountStub.install(page, { analyses: { body: ROWS } });
    await ShellStub.install(page, { storage: signedInStorage(lang), replies: { watch_status: { ok: { watching: false } } } });
    const loaded = page.waitForResponse((r) => r.url().includes('/rest/v1/analyses'), { timeout: 15_000 });
    await page.goto('/index.html');
    await loaded;
    const nav = (name: string) => page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
    const view = (name: string) => page.locator(`section[data-view="${name}"]`);
    const scroller = page.locator('.view-scroll');

    // Dashboard: our marks in the match rows, the insight in the UI language.
    await expect(page.locator('.match-row')).toHaveCount(5);
    await expect(page.locator('.match-row .map-mark')).toHaveCount(5);
    expect(await page.locator('.match-row [data-map-mark]').evaluateAll((m) => m.map((e) => e.textContent))).toEqual(['AS', 'BI', 'HA', 'SP', 'LO']);
    await expect(page.locator('.brand img')).toHaveCount(1);
    const insight = await page.locator('.insight-body').innerText();
    if (lang === 'en') {
      expect(insight).toContain('B Long');
      expect(insight).not.toMatch(/[çğıöşüİ]/);
      await expect(page.locator('[data-stat="best-agent"] .stat-sub')).toHaveText(/^\d+% WR$/);
    } else {
      await expect(page.locator('[data-stat="best-agent"] .stat-sub')).toHaveText(/^%\d+ WR$/);
    }
    await expectCleanScreen(page, 'dashboard');

    // Watch view: a drawn picture on every step.
    await nav(t.watch);
    await expect(view('watch-match').locator('.watch-step')).toHaveCount(3);
    for (const step of await view('watch-match').locator('.step-emblem').all()) await expect(step.locator('img, svg').first()).toBeVisible();
    if (lang === 'tr') await expect(view('watch-match')).not.toContainText('Fullscreen');
    await expectCleanScreen(page, 'watch');

    // History, scrolled down; the match then opens at its top.
    await nav(t.history);
    await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect(view('history').locator('.page-header')).toHaveCount(1);
    await expect(view('history').locator('[data-stat="most-played"] .stat-value')).toHaveText(lang === 'en' ? 'Ascent 1 game' : 'Ascent 1 maç');
    await expectCleanScreen(page, 'history');
    await page.locator('.match-row').first().click();
    await expect(view('match-detail')).toBeVisible();
    expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await expect(view('match-detail').locator('.detail-header .map-mark')).toHaveText('AS');
    await expect(view('match-detail').locator('[data-card="bestRound"] h3')).toHaveText(lang === 'en' ? 'Best Round' : 'En İyi Round');
    await expect(view('match-detail').locator('[data-card="decisionScore"] h3')).toHaveText(lang === 'en' ? 'Decision Score' : 'Karar Puanı');
    await expect(view('match-detail').locator('.round-card-head').last()).toHaveText(lang === 'en' ? 'R6 · WIN · 3-3' : 'R6 · GALİBİYET · 3-3');
    await expect(view('match-detail').locator('.round-card-head').first()).not.toContainText('13-9');
    await expectCleanScreen(page, 'match detail');

    // Progress: the bars share the card's width.
    await nav(t.progress);
    await expect(view('progress').locator('.page-header')).toHaveCount(1);
    const widths = await view('progress').evaluate((v) => [v.querySelector('.score-bars')!.getBoundingClientRect().width, v.querySelector('.score-trend')!.getBoundingClientRect().width]);
    expect(widths[0] / widths[1]).toBeGreaterThan(0.9);
    await expectCleanScreen(page, 'progress');

    // Settings and support: the house controls, the width of the frame.
    await nav(t.settings);
    const settingsView = view('settings');
    await expect(settingsView.locator('.page-header')).toHaveCount(1);
    await settingsView.getByRole('tab', { name: t.account }).click();
    await expect(settingsView.locator('input[name="username"]')).toHaveValue('ace');
    expect(await whiteControls(settingsView)).toEqual([]);
    await settingsView.getByRole('tab', { name: t.general }).click();
    expect(await whiteControls(settingsView)).toEqual([]);
    expect(await settingsView.evaluate((v) => v.querySelector('.settings-card')!.getBoundingClientRect().width / v.getBoundingClientRect().width)).toBeGreaterThan(0.95);
    await expectCleanScreen(page, 'settings');

    await nav(t.support);
    const supportView = view('support');
    await expect(supportView.locator('.page-header')).toHaveCount(1);
    await supportView.locator('textarea').fill('Hello');
    expect(await whiteControls(supportView)).toEqual([]);
    await expectCleanScreen(page, 'support');
  });
}
