import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from '@playwright/test';

import { ShellStub, expect, test } from './shell-stub';

// The overlay page in its three hosts: the bridge modes against the real C++
// bridge (tests/display/bridge_testhost.cpp) serving the page's CR LF copy
// from this run's build, with slots seeded through the host's standard input;
// the event mode in the shell's window with the stub shell. Page timers run
// on page.clock.

const FEEDBACK = {
  round: 7,
  result: 'win',
  score: '7-5',
  deathAnalysis: 'Peeked wide <b>A main</b>',
  enemyAnalysis: ['Operator mid', '  ', 'Slow push'],
  nextRoundSuggestion: '  Eco round  ',
};

function findTesthost(): string {
  const named = process.env.ORVEK_BRIDGE_TESTHOST;
  if (named) return named;
  const buildRoot = resolve(import.meta.dirname, '../../build');
  const dirs = existsSync(buildRoot) ? readdirSync(buildRoot) : [];
  const candidates = dirs
    .map((dir) => join(buildRoot, dir, 'tests/display/orvek_bridge_testhost'))
    .filter((file) => existsSync(file));
  candidates.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (!candidates[0]) throw new Error('orvek_bridge_testhost is not built (set ORVEK_BRIDGE_TESTHOST or build it)');
  return candidates[0];
}

class Bridge {
  private lines: AsyncIterator<string>;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly port: number,
    lines: AsyncIterator<string>,
  ) {
    this.lines = lines;
  }

  static async start(pageFile: string): Promise<Bridge> {
    const child = spawn(findTesthost(), [pageFile], { stdio: 'pipe' });
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const first = await lines.next();
    const port = Number(/^port (\d+)$/.exec(String(first.value))?.[1]);
    if (!port) throw new Error(`the bridge did not start: ${String(first.value)}`);
    return new Bridge(child, port, lines);
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  private async command(line: string): Promise<void> {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.lines.next();
    if (!String(answer.value).startsWith('ok ')) throw new Error(`bridge refused "${line}": ${String(answer.value)}`);
  }

  set(slot: 'status' | 'feedback' | 'matchInfo' | 'toast', value: unknown): Promise<void> {
    return this.command(`set ${slot} ${JSON.stringify(value)}`);
  }

  clear(slot: 'status' | 'feedback' | 'matchInfo' | 'toast'): Promise<void> {
    return this.command(`clear ${slot}`);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((done) => this.child.once('exit', done));
    this.child.stdin.end();
    await ended;
  }
}

const bridgeTest = test.extend<{ bridge: Bridge }>({
  bridge: async ({ request }, use) => {
    const dir = await mkdtemp(join(tmpdir(), 'orvek-bridge-page-'));
    const copy = await request.get('/overlay.bridge.html');
    expect(copy.ok()).toBe(true);
    const pageFile = join(dir, 'overlay.bridge.html');
    await writeFile(pageFile, await copy.body());
    const bridge = await Bridge.start(pageFile);
    await use(bridge);
    await bridge.stop();
    await rm(dir, { recursive: true, force: true });
  },
});

const START = new Date('2026-03-01T12:00:00Z').getTime();

/** The page's clock stands still until the test moves it. The installed
 * clock runs until paused, so the pause lies a minute ahead: a loaded machine
 * can take more than a second between the two calls, and a pause in the past
 * is refused. */
async function stoppedClock(page: Page) {
  await page.clock.install({ time: START });
  await page.clock.pauseAt(START + 60_000);
}

async function openBridgePage(page: Page, bridge: Bridge, query: string) {
  await stoppedClock(page);
  await page.goto(`${bridge.url}/${query}`);
}

/** The page with its connection chip, once its first poll is answered. */
async function openWithChip(page: Page, bridge: Bridge) {
  await stoppedClock(page);
  const first = page.waitForResponse((r) => r.url().endsWith('/state'));
  await page.goto(`${bridge.url}/?mode=dcomp&dbg=1`);
  await first;
}

/** One poll interval, then the answer of the poll it started. */
async function nextPoll(page: Page) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/state'));
  await page.clock.runFor(1000);
  await answer;
}

const card = (page: Page) => page.locator('#card');
const pill = (page: Page) => page.locator('#statusBar');

bridgeTest.describe('bridge modes against the C++ bridge', () => {
  bridgeTest('draws the seeded card as text and hides it after 25 s on the page clock', async ({ page, bridge }) => {
    await bridge.set('feedback', FEEDBACK);
    await openBridgePage(page, bridge, '?mode=dcomp');
    await expect(card(page)).toHaveClass(/visible/);
    await expect(page.locator('#roundInfo')).toHaveText('R7');
    await expect(page.locator('#resultText')).toHaveText('GALİBİYET');
    await expect(page.locator('#scoreText')).toHaveText('7-5');
    await expect(page.locator('#deathHead')).toHaveText('ÖLÜM ANALİZİ');
    await expect(page.locator('#deathText')).toHaveText('Peeked wide <b>A main</b>');
    await expect(page.locator('#card b')).toHaveCount(0);
    await expect(page.locator('#enemyText .line')).toHaveText(['› Operator mid', '› Slow push']);
    await expect(page.locator('#planText')).toHaveText('Eco round');

    await page.clock.runFor(24_000);
    await expect(card(page)).toHaveClass(/visible/);
    await page.clock.runFor(1_000);
    await expect(card(page)).not.toHaveClass(/visible/);
    // The same feedback is never drawn twice: only a change brings the card back.
    await nextPoll(page);
    await expect(card(page)).not.toHaveClass(/visible/);
    await bridge.set('feedback', { ...FEEDBACK, round: 8, score: '8-5' });
    await nextPoll(page);
    await expect(page.locator('#roundInfo')).toHaveText('R8');
    await expect(card(page)).toHaveClass(/visible/);
  });

  bridgeTest('a null feedback hides the card at the next poll', async ({ page, bridge }) => {
    await bridge.set('feedback', FEEDBACK);
    await openBridgePage(page, bridge, '?mode=dcomp');
    await expect(card(page)).toHaveClass(/visible/);
    await bridge.clear('feedback');
    await nextPoll(page);
    await expect(card(page)).not.toHaveClass(/visible/);
  });

  bridgeTest("the pill's words follow the status language", async ({ page, bridge }) => {
    await bridge.set('matchInfo', { map: 'Ascent', agent: 'Jett', side: 'attacking', mode: 'competitive' });
    await bridge.set('status', { active: true, state: 'dead', round: 3, lang: 'en' });
    await openBridgePage(page, bridge, '?mode=dcomp');
    await expect(pill(page)).toBeVisible();
    await expect(page.locator('#statusState')).toHaveText('DEATH');
    await expect(page.locator('#statusRound')).toHaveText('R3');
    await expect(page.locator('#statusMap')).toHaveText('ASCENT');
    await expect(page.locator('#statusAgent')).toHaveText('JETT');
    await expect(page.locator('#statusSide')).toHaveText('ATTACK');

    await bridge.set('status', { active: true, state: 'alive', round: 0, lang: 'tr' });
    await nextPoll(page);
    await expect(page.locator('#statusState')).toHaveText('AKTİF');
    await expect(page.locator('#statusRound')).toHaveText('R?');
    await expect(page.locator('#statusSide')).toHaveText('SALDIRI');

    await bridge.set('status', { active: true, state: 'ready', lang: 'en' });
    await nextPoll(page);
    await expect(page.locator('#statusState')).toHaveText('READY');
    await expect(page.locator('#statusRound')).toBeHidden();

    await bridge.clear('status');
    await nextPoll(page);
    await page.clock.runFor(300);
    await expect(pill(page)).toBeHidden();
  });

  bridgeTest('the warning strip shows the latest toast for 12 s', async ({ page, bridge }) => {
    await openBridgePage(page, bridge, '?mode=widget');
    await expect(page).toHaveTitle('ORVEK_GB_WIDGET');
    await bridge.set('toast', { code: 'capture_failed', title: 'Capture', message: 'Game window lost', severity: 'warning' });
    await nextPoll(page);
    const strip = page.locator('#warnStrip');
    await expect(strip).toHaveText('⚠️ Game window lost');
    await page.clock.runFor(11_000);
    await expect(strip).toBeVisible();
    await page.clock.runFor(1_000);
    await expect(strip).toBeHidden();
  });

  bridgeTest('dbg=1 shows the connection chip until data arrives', async ({ page, bridge }) => {
    await openWithChip(page, bridge);
    const chip = page.locator('#wDbg');
    await expect(chip).toHaveText('ORVEK • bağlı ✓ — maç bekleniyor (1)');
    await nextPoll(page);
    await expect(chip).toHaveText('ORVEK • bağlı ✓ — maç bekleniyor (2)');
    await bridge.set('matchInfo', { map: 'Bind', agent: '', side: '' });
    await nextPoll(page);
    await expect(chip).toBeHidden();
  });

  bridgeTest('dbg=1 says when the bridge cannot be reached', async ({ page, bridge }) => {
    await openWithChip(page, bridge);
    await bridge.stop();
    const failed = page.waitForEvent('requestfailed');
    await page.clock.runFor(1000);
    await failed;
    await expect(page.locator('#wDbg')).toHaveText('ORVEK • köprüye ulaşılamıyor — uygulama açık mı? (2)');
  });

  bridgeTest('without dbg there is no chip and the page ignores the pointer', async ({ page, bridge }) => {
    await openBridgePage(page, bridge, '?mode=dcomp');
    await expect(page.locator('#wDbg')).toHaveCount(0);
    const pointer = await page.evaluate(() => getComputedStyle(document.body).pointerEvents);
    expect(pointer).toBe('none');
  });
});

test.describe('event mode in the shell window', () => {
  async function openShellPage(page: Page) {
    await stoppedClock(page);
    const shell = await ShellStub.install(page, { label: 'overlay' });
    await page.goto('/overlay.html');
    await shell.listening('show-overlay-feedback');
    return shell;
  }

  test('pings once painted, draws pushed cards and ignores the minimise notice', async ({ page, pageErrors }) => {
    const shell = await openShellPage(page);
    await page.clock.runFor(100);
    await expect.poll(() => shell.commands()).toContain('overlay_ready');

    await shell.push('show-overlay-feedback', { ...FEEDBACK, result: 'mystery', round: 12, score: '9-5', aiFailed: true });
    await expect(card(page)).toHaveClass(/visible/);
    await expect(page.locator('#scoreText')).toHaveText('—');
    await expect(page.locator('#resultText')).toHaveText('');
    await expect(page.locator('#deathBlock')).toBeHidden();
    await shell.push('hide-overlay-feedback', null);
    await expect(card(page)).not.toHaveClass(/visible/);

    await shell.push('error-toast', { code: 'close_minimized', message: 'minimised' });
    await expect(page.locator('#warnStrip')).toHaveCount(0);
    expect(pageErrors).toEqual([]);
  });

  test('"ui-lang" redraws a visible pill at once', async ({ page }) => {
    const shell = await openShellPage(page);
    await shell.push('overlay-status', { active: true, state: 'alive', round: 4 });
    await page.clock.runFor(20);
    await expect(page.locator('#statusState')).toHaveText('AKTİF');
    await shell.push('ui-lang', 'en');
    await expect(page.locator('#statusState')).toHaveText('ALIVE');
    await shell.push('ui-lang', { lang: 'de' });
    await expect(page.locator('#statusState')).toHaveText('AKTİF');
  });
});
