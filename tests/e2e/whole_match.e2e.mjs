// The whole program over a synthesised match: the real `orvek` on an X server
// of its own, stubs of the web service and the account service on loopback,
// the stand-in game window playing drawn frames (two rounds, the first lost
// with the player's death, then the match-end title), the main page signed in
// through the one-time link in Chromium; the main page, signed in to the
// account service before the match, ends its watch view on the saved score
// with a tile per round, and once the report is saved its history shows the
// match. Beside it, on a second X server, a match whose report post is cut
// short by SIGKILL; the restarted program sends the queued report exactly once.
//
//   node tests/e2e/whole_match.e2e.mjs [--show] [--program build/release/orvek] \
//     [--fake-game …] [--frames-tool …] [--results DIR]
//
// --show plays on the current display with a visible browser, so a person
// can watch the match go through the program; the two matches then play one
// after the other, as they do on fewer than four cores.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startWithSignIn } from './browser.mjs';
import {
  Children, TickCounter, dataFolder, exitOf, focusWindow, playMatch, programEnv, startGame, startXServer, waitFor,
} from './match_rig.mjs';
import { ACCOUNT_KEY, AccountStub, PASSWORD } from './account_stub.mjs';
import { CARD, REPORT, ServiceStub } from './service_stub.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(here, '../../build/release');

function options(argv) {
  const o = {
    program: path.join(build, 'orvek'),
    fakeGame: path.join(build, 'tools/fake_game/fake_game'),
    framesTool: path.join(build, 'tests/e2e/orvek_e2e_frames'),
    results: path.join(build, 'e2e-results/whole-match'),
    show: false,
  };
  for (let i = 0; i < argv.length; ++i) {
    const take = () => argv[++i];
    if (argv[i] === '--program') o.program = take();
    else if (argv[i] === '--fake-game') o.fakeGame = take();
    else if (argv[i] === '--frames-tool') o.framesTool = take();
    else if (argv[i] === '--results') o.results = take();
    else if (argv[i] === '--show') o.show = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return o;
}

const opts = options(process.argv.slice(2));

// A token of the account service's shape; its signature part is unique to
// the run, so finding it anywhere means the token itself leaked.
const SIGNATURE = Buffer.from(`e2e-signature-${crypto.randomBytes(12).toString('hex')}`).toString('base64url');
const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const USER = { id: '5b0c1e5e-0000-4000-8000-0000000000e2', email: 'player@e2e.example' };
// It lives an hour, as the account service's tokens do, so the program reads
// its expiry as it would a real one.
const TOKEN_EXPIRES_AT = Math.floor(Date.now() / 1000) + 3600;
const TOKEN = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({
  sub: USER.id, exp: TOKEN_EXPIRES_AT, role: 'authenticated',
})}.${SIGNATURE}`;
// The map and agent through the program's match-context command (the shipped
// pages leave the context to the screen readings, and these frames name no
// map); the report carries them, so the saved match has a map to show. Mode,
// side and enemies stay the readers' own.
const MATCH_CONTEXT = { map: 'Ascent', agent: 'Sova', rank: '', enemyComp: [] };

// Ceilings for a loaded two-core machine, never time rules: a tick before the
// match is confirmed waits 3 s, and the readers of a tick may take seconds.
const TICK_CEILING_MS = 25_000;
const SERVICE_CEILING_MS = 90_000;

const children = new Children();
// Whatever ends the driver, nothing it started outlives it.
process.on('exit', () => children.killAll());
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-match-'));
let browser;
// The whole match's service stub, whose saved reports the account stub serves.
let matchService;
let account;
// The main page built as a release is, pointed at the account stub: the
// program's embedded pages were built without an account service.
let accountPages;
let drawn;
// Settled once the whole match's program holds the bridge's fixed port, so
// the other run's program (which then finds the port taken) cannot answer
// for it.
let bridgeClaimed;
const bridgeHeld = new Promise((resolve) => { bridgeClaimed = resolve; });

// Each run gets an X server of its own, so the two stand-in games never meet.
async function displayFor() {
  if (opts.show && process.env.DISPLAY) return process.env.DISPLAY;
  return (await startXServer(children)).display;
}

// Built beside the matches: the build takes seconds of CPU, none of their wait.
function buildAccountPages(accountUrl) {
  const webDir = process.env.ORVEK_WEB_DIR ?? path.resolve(here, '../../web');
  const outDir = path.join(root, 'account-pages');
  const env = {
    ...process.env, ORVEK_ACCOUNT_URL: accountUrl, ORVEK_ACCOUNT_KEY: ACCOUNT_KEY,
    ORVEK_SERVICE_URL: '', ORVEK_WEBSITE_URL: '', ORVEK_ASSET_URL: '',
  };
  const vite = path.join(webDir, 'node_modules/vite/bin/vite.js');
  // The folder is private, so the build neither waits for another build of
  // the pages (web/dist, the browser tests') nor holds one up: no lock.
  const args = [vite, 'build', '--outDir', outDir, '--emptyOutDir', '--bypass-lock', '--logLevel', 'warn'];
  const child = children.spawn(process.execPath, args, {
    cwd: webDir, env, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(outDir) : reject(new Error(`the account page build failed: ${stderr}`))));
  });
}

// The frames of the two-round match, drawn once in the background. The
// one-round match is its first round and the same match-end title.
async function drawFrames() {
  const dir = path.join(root, 'frames');
  const child = children.spawn(opts.framesTool, ['--out', dir, '--rounds', '2'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const code = await new Promise((resolve, reject) => { child.once('error', reject); child.once('exit', resolve); });
  assert.equal(code, 0, `the frames tool failed: ${stderr}`);
  return { dir, manifest: JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8')) };
}

async function frames(rounds) {
  const { dir, manifest } = await drawn;
  const all = manifest.frames;
  const played = [...all.filter((f) => f.scene !== 'match_end' && f.round <= rounds), all[all.length - 1]];
  return { manifest: { frames: played }, files: played.map((f) => path.join(dir, f.file)) };
}

before(async () => {
  fs.mkdirSync(opts.results, { recursive: true });
  account = await new AccountStub({ user: USER, token: TOKEN, expiresAt: TOKEN_EXPIRES_AT, rows: () => matchService?.saved ?? [] }).start();
  accountPages = buildAccountPages(account.url);
  accountPages.catch(() => {});
  drawn = drawFrames();
  drawn.catch(() => {});
  browser = await launchBrowser({ headless: !opts.show });
});

after(async () => {
  await browser?.close().catch(() => {});
  await account?.stop();
  children.killAll();
  fs.rmSync(root, { recursive: true, force: true });
});

// One run of the program in `runRoot`, signed in: the main page with the
// script API, and the count of its finished watch ticks.
async function startProgram(runRoot, stub, display, { accountUrl } = {}) {
  const run = startWithSignIn(opts.program, { env: programEnv({ root: runRoot, display, serviceUrl: stub.url, accountUrl }) });
  children.adopt(run.child);
  const link = await run.link;
  const context = await browser.newContext();
  const page = await context.newPage();
  assert.equal((await page.goto(link)).status(), 200);
  await page.waitForFunction(() => window.__ORVEK__?.core && window.__ORVEK__?.event);
  await page.evaluate(async () => {
    window.e2eEvents = [];
    for (const name of ['match-report', 'match-report-saved', 'match-report-failed']) {
      await window.__ORVEK__.event.listen(name, (e) => window.e2eEvents.push({ name, payload: e.payload }));
    }
  });
  const ticks = new TickCounter(path.join(dataFolder(runRoot), 'orvek-runtime.log'));
  return { run, page, context, ticks, origin: new URL(link).origin };
}

const CONTENT_TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2', '.ico': 'image/x-icon',
};

// The program's origin in `context` answers with the pages of `dir`; each
// page keeps the program's own answer around it: its headers (the content
// security policy) and the script API the program puts at the top of <head>.
async function servePagesFrom(context, origin, dir) {
  await context.route(`${origin}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    const file = path.join(dir, pathname === '/' ? 'index.html' : decodeURIComponent(pathname));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return route.fallback();
    const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
    if (type !== 'text/html') return route.fulfill({ status: 200, contentType: type, body: fs.readFileSync(file) });
    const served = await route.fetch();
    const html = await served.text();
    const start = html.indexOf('<script>');
    const end = html.indexOf('</script>', start);
    assert.ok(served.ok() && start >= 0 && end > start, `the program's page ${pathname} carries the script API`);
    const built = fs.readFileSync(file, 'utf8');
    const head = /<head[^>]*>/i.exec(built);
    assert.ok(head, `${file} has a head`);
    const at = head.index + head[0].length;
    const headers = { ...served.headers() };
    delete headers['content-length'];
    return route.fulfill({ status: 200, headers, body: built.slice(0, at) + html.slice(start, end + 9) + built.slice(at) });
  });
}

// The main page as built for the account stub, served on the program's
// origin in the run's browser context and signed in.
async function openSignedInMain(program) {
  await servePagesFrom(program.context, program.origin, await accountPages);
  // A page the test answers has no address of its own, so Chromium counts it
  // as outside the machine and asks before it calls a loopback service.
  await program.context.grantPermissions(['local-network-access'], { origin: program.origin });
  await program.context.addInitScript(() => {
    localStorage.setItem('orvek-lang', 'en');
    localStorage.setItem('orvek_fb_lang', 'en');
    localStorage.setItem('orvek_onboarded_v1', 'done');
  });
  const page = await program.context.newPage();
  const said = [];
  page.on('console', (m) => said.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => said.push(`error: ${e.message}`));
  try {
    assert.equal((await page.goto(`${program.origin}/`)).status(), 200);
    await page.locator('input[name="orvek-email"]').fill(USER.email);
    await page.locator('input[name="orvek-password"]').fill(PASSWORD);
    await page.getByRole('button', { name: 'Login', exact: true }).click();
    await page.getByRole('navigation').waitFor({ state: 'visible', timeout: 30_000 });
  } catch (error) {
    await page.screenshot({ path: path.join(opts.results, 'sign-in.png') }).catch(() => {});
    fs.writeFileSync(path.join(opts.results, 'sign-in-console.txt'), said.join('\n'));
    throw error;
  }
  return { page, said };
}

const invoke = (page, command, args) =>
  page.evaluate(([c, a]) => window.__ORVEK__.core.invoke(c, a).then((value) => ({ value }), (error) => ({ error: String(error) })), [command, args]);

async function bridgeState() {
  try {
    const res = await fetch('http://127.0.0.1:17893/state');
    return res.ok ? await res.text() : null;
  } catch {
    return null;
  }
}

// Every file of the run's folders and the program's output, searched for the
// token whole and for its signature part.
function assertNoToken(runRoot, outputs) {
  const leaks = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile()) {
        const bytes = fs.readFileSync(file);
        if (bytes.includes(SIGNATURE) || bytes.includes(TOKEN)) leaks.push(path.relative(runRoot, file));
      }
    }
  };
  walk(runRoot);
  outputs.forEach((text, i) => { if (text.includes(SIGNATURE)) leaks.push(`program output ${i}`); });
  assert.deepEqual(leaks, [], 'the token is never written anywhere');
}

// The program's logs of a run, beside the screenshots, for reading after a failure.
function keepLogs(runRoot, name) {
  const folder = dataFolder(runRoot);
  if (!fs.existsSync(folder)) return;
  for (const file of fs.readdirSync(folder)) {
    if (file.endsWith('.log')) fs.copyFileSync(path.join(folder, file), path.join(opts.results, `${name}-${file}`));
  }
}

function sqlite(db, sql) {
  const done = spawnSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' });
  assert.equal(done.status, 0, `sqlite3 failed: ${done.stderr}`);
  return done.stdout.trim() ? JSON.parse(done.stdout) : [];
}

const factsOf = (body) => (body && typeof body.facts === 'object' && body.facts !== null ? body.facts : body ?? {});

// Side by side only where each program gets cores of its own: on two, the
// readers' ticks slow past what the match-end probe is paced for.
const SIDE_BY_SIDE = !opts.show && os.availableParallelism() >= 4;

describe('the whole program', { concurrency: SIDE_BY_SIDE ? 2 : 1 }, () => {
  test('a whole match: the death-time card reaches the overlay, the report is posted once and shows in the history, no token is kept', async () => {
    const runRoot = path.join(root, 'match');
    let stub;
    let game;
    let program;
    // Outside the try: a failed step must end the bridge poller too, or its
    // timer keeps the test process alive long after the failure.
    let polling = true;
    try {
      stub = await new ServiceStub(TOKEN).start();
      matchService = stub;
      const display = await displayFor();
      // The program starts while the frames are drawn and the game loads
      // them: nothing of it looks for the game before the watch starts.
      let manifest;
      await Promise.all([
        startProgram(runRoot, stub, display, { accountUrl: account.url }).then((started) => { program = started; }),
        // The program binds the bridge's port as it starts.
        waitFor('the bridge to answer', () => bridgeState(), { ms: 30_000, every: 100 }).then(() => bridgeClaimed()),
        frames(2).then(async (made) => {
          manifest = made.manifest;
          game = await startGame(children, opts.fakeGame, made.files, display);
        }),
      ]);
      focusWindow(game.window, display);
      // The main page signs in to the account service before the match and
      // shows the watch view while it plays: it follows the match only from
      // the program's events, as a player's window does.
      const main = await openSignedInMain(program);
      await main.page.getByRole('navigation').getByRole('button', { name: 'Watch Match' }).click();
      const context = await invoke(program.page, 'update_match_context', MATCH_CONTEXT);
      assert.ok(!context.error, `update_match_context failed: ${context.error}`);
      const started = await invoke(program.page, 'start_watching', { authToken: TOKEN });
      assert.ok(!started.error, `start_watching failed: ${started.error}`);

      // The overlay page as the overlay windows load it from the bridge: the
      // card must show there while the match plays (the match end clears it).
      const overlay = await (await browser.newContext({ viewport: { width: 1920, height: 1080 } })).newPage();
      await overlay.goto('http://127.0.0.1:17893/?mode=dcomp');
      const overlayCard = overlay.getByText(CARD.deathAnalysis).first()
        .waitFor({ state: 'visible', timeout: 0 })
        .then(() => overlay.screenshot({ path: path.join(opts.results, 'overlay-card.png') }));
      overlayCard.catch(() => {});

      // The first bridge state that carries the card, taken while the match plays.
      let cardState = null;
      const poller = (async () => {
        while (polling && !cardState) {
          const state = await bridgeState();
          if (state && state.includes(CARD.deathAnalysis)) cardState = state;
          else await new Promise((r) => setTimeout(r, 100));
        }
      })();
      // The live header names the match from the map and agent the program
      // was given, while the match plays (the screen readings name no map).
      // The page itself notes the moment it does, so nothing here waits on time.
      await main.page.evaluate((map) => {
        window.__liveHeaderNamed = false;
        const look = () => {
          for (const el of document.querySelectorAll('.live-map')) {
            if (el.textContent.includes(map)) window.__liveHeaderNamed = true;
          }
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
        look();
      }, MATCH_CONTEXT.map);
      const shownAt = {};
      await playMatch(game, manifest, program.ticks, {
        tickMs: TICK_CEILING_MS,
        onFrame: (i, frame) => { shownAt[frame.scene] ??= Date.now(); },
      });
      const reports = await waitFor('the match report post', () => stub.to('/api/ai/match-report').length > 0 && stub.to('/api/ai/match-report'), { ms: SERVICE_CEILING_MS });
      await waitFor('the card on the bridge', () => cardState, { ms: 10_000 }).finally(() => { polling = false; });
      await poller;

      // The death-time request: the frame as a JPEG and the facts of the death.
      const vision = stub.to('/api/ai/vision');
      const deathCalls = vision.filter((r) => factsOf(r.body).died === true);
      assert.ok(deathCalls.length >= 1, `a death-time vision request (saw ${JSON.stringify(vision.map((r) => factsOf(r.body)).map(({ image, ...f }) => f))})`);
      const death = deathCalls[0];
      assert.ok(death.authorized, 'the request carries the sign-in');
      assert.ok(death.at >= shownAt.death, 'sent once the death was on screen');
      const facts = factsOf(death.body);
      assert.equal(facts.round, 1);
      assert.match(String(facts.killerInfo), /jett/i);
      assert.match(String(facts.deathLocation), /heaven/i);
      assert.equal(death.body.imageFormat, 'image/jpeg');
      const jpeg = Buffer.from(String(death.body.image), 'base64');
      assert.ok(jpeg.length > 10_000, `a whole frame, not a stub (${jpeg.length} bytes)`);
      assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG');

      // The card on the bridge, and on the overlay page the bridge serves.
      assert.ok(cardState.includes(CARD.nextRoundSuggestion), cardState);
      let ceiling;
      const shown = await Promise.race([
        overlayCard.then(() => true),
        new Promise((r) => { ceiling = setTimeout(r, 20_000, false); }),
      ]).finally(() => clearTimeout(ceiling));
      if (!shown) await overlay.screenshot({ path: path.join(opts.results, 'overlay-without-card.png') });
      assert.ok(shown, 'the overlay page showed the card');

      // One report, of the two rounds as they were played.
      assert.equal(reports.length, 1, 'posted once');
      const report = reports[0];
      assert.ok(report.authorized);
      const rounds = report.body.rounds;
      assert.equal(rounds.length, 2, JSON.stringify(rounds));
      assert.deepEqual(rounds.map((r) => [r.round, r.died]), [[1, true], [2, false]], JSON.stringify(rounds));
      assert.match(rounds[0].result, /lo(ss|st)/i);
      assert.match(rounds[1].result, /w(o|i)n/i);
      assert.equal(report.body.matchId, death.body.matchId, 'the report and the round call name the same match');
      assert.equal(report.body.map, MATCH_CONTEXT.map);

      // The main page hears of the report.
      const heard = await waitFor('the match-report event on the main page', async () => {
        const events = await program.page.evaluate(() => window.e2eEvents);
        return events.find((e) => e.name === 'match-report');
      }, { ms: 20_000 });
      assert.equal(heard.payload.summary, REPORT.summary);
      assert.equal(heard.payload.savedAnalysisId, REPORT.savedAnalysisId);

      // The watch view after the match: its end score and its round tiles,
      // every round the program closed, the survived one included.
      const outcome = main.page.locator('.watch-outcome');
      let live;
      try {
        await outcome.locator('.round-tile').nth(1).waitFor({ state: 'visible', timeout: 30_000 });
        live = {
          score: (await outcome.locator('strong').textContent()).trim(),
          tiles: await outcome.locator('.round-tile').evaluateAll((tiles) => tiles.map((t) => [t.textContent.trim(), t.className.replace('round-tile', '').trim()])),
        };
      } finally {
        await main.page.screenshot({ path: path.join(opts.results, 'watch-after-match.png') }).catch(() => {});
      }
      assert.deepEqual(live.tiles, [['1', 'tile-lost'], ['2', 'tile-won']], 'a tile per round played');
      assert.ok(await main.page.evaluate(() => window.__liveHeaderNamed),
        'the live header named the given map while the match played');

      // Its history lists the saved match: the map named, the score of the
      // two rounds, one death; the same score the watch view ended on.
      const row = main.page.locator('.match-row');
      try {
        await main.page.getByRole('navigation').getByRole('button', { name: 'History' }).click({ timeout: 30_000 });
        await row.first().waitFor({ state: 'visible', timeout: 30_000 });
      } finally {
        await main.page.screenshot({ path: path.join(opts.results, 'history.png') }).catch(() => {});
        fs.writeFileSync(path.join(opts.results, 'history-console.txt'), main.said.join('\n'));
      }
      assert.equal(await row.count(), 1);
      assert.equal(await row.getAttribute('data-match-id'), REPORT.savedAnalysisId);
      assert.equal((await row.locator('.match-row-map').textContent()).trim(), 'Ascent');
      assert.equal((await row.locator('.match-row-score').textContent()).trim(), '1-1');
      assert.equal(live.score, '1-1', 'the watch view ends on the saved score');
      assert.match(await row.locator('.match-row-rounds').textContent(), /^\s*1 survived \/ 1 death\s*$/);
      // The saved match as its detail shows it, and the watch view, which now
      // draws the same record: the three agree on score, result and rounds.
      const historyShows = {
        score: (await row.locator('.match-row-score').textContent()).trim(),
        result: (await row.locator('.result-pill').textContent()).trim(),
        rounds: [['1', 'l'], ['2', 'w']],
      };
      await row.click();
      const detail = main.page.locator('[data-view="match-detail"]');
      await detail.locator('.detail-score').waitFor({ state: 'visible', timeout: 10_000 });
      const detailShows = {
        score: (await detail.locator('.detail-score').textContent()).trim(),
        result: (await detail.locator('.detail-header .result-pill').textContent()).replace(/[✓⊘]/g, '').trim(),
        rounds: await detail.locator('.round-square').evaluateAll((s) => s.map((e) => [e.textContent.trim(), e.getAttribute('data-result')])),
      };
      await main.page.screenshot({ path: path.join(opts.results, 'match-detail.png') }).catch(() => {});
      await main.page.getByRole('navigation').getByRole('button', { name: 'Watch Match' }).click();
      const saved = main.page.locator('.watch-outcome[data-record="saved"]');
      await saved.waitFor({ state: 'visible', timeout: 10_000 });
      const watchShows = {
        score: (await saved.locator('strong').textContent()).trim(),
        result: (await saved.locator('.result-pill').textContent()).trim(),
        rounds: await saved.locator('.round-tile').evaluateAll((tiles) => tiles.map((t) => [t.textContent.trim(), t.classList.contains('tile-won') ? 'w' : t.classList.contains('tile-lost') ? 'l' : 'n'])),
      };
      await main.page.screenshot({ path: path.join(opts.results, 'watch-saved-match.png') }).catch(() => {});
      assert.deepEqual(detailShows, historyShows, 'the detail shows the match History lists');
      assert.deepEqual(watchShows, historyShows, 'the watch view shows the match History lists');
      const queries = account.to('/rest/v1/analyses');
      assert.ok(queries.length >= 1 && queries.every((q) => q.authorized), 'the history asks with the signed-in token');

      program.run.child.kill('SIGTERM');
      const how = await program.run.exited;
      assert.equal(how.code, 0, JSON.stringify(how.signal ?? how.stderr.slice(-2000)));
      assert.equal(stub.to('/api/ai/match-report').length, 1, 'nothing more was posted at exit');
      assertNoToken(runRoot, [how.stderr]);
    } finally {
      polling = false;
      bridgeClaimed();
      keepLogs(runRoot, 'match');
      program?.run.child.kill('SIGKILL');
      await game?.stop();
      await stub?.stop();
    }
  });

  test('a report cut short by SIGKILL is sent exactly once after the restart', async () => {
    const runRoot = path.join(root, 'killed');
    const stub = await new ServiceStub(TOKEN).start();
    stub.holdReports = true;
    const db = path.join(dataFolder(runRoot), 'orvek.db');
    let game;
    let first;
    let second;
    try {
      const { manifest, files } = await frames(1);
      const display = await displayFor();
      await Promise.all([
        startGame(children, opts.fakeGame, files, display).then((started) => { game = started; }),
        bridgeHeld.then(() => startProgram(runRoot, stub, display)).then((started) => { first = started; }),
      ]);
      focusWindow(game.window, display);
      const started = await invoke(first.page, 'start_watching', { authToken: TOKEN });
      assert.ok(!started.error, `start_watching failed: ${started.error}`);
      await playMatch(game, manifest, first.ticks, { tickMs: TICK_CEILING_MS });
      await waitFor('the report post to be under way', () => stub.held.length === 1, { ms: SERVICE_CEILING_MS });
      const cut = stub.to('/api/ai/match-report')[0];
      first.run.child.kill('SIGKILL');
      assert.equal((await first.run.exited).signal, 'SIGKILL');
      await first.context.close();

      // The queue kept the report under the killed program's lease. Only an
      // exit gives a lease back, and otherwise it lapses five minutes after it
      // was taken (a fixed span, no setting), so the test moves it into the
      // past instead of waiting: as if the restart came five minutes later.
      const queued = sqlite(db, "SELECT match_id, claim_until_ms FROM pending_matches");
      assert.equal(queued.length, 1, JSON.stringify(queued));
      assert.equal(queued[0].match_id, cut.body.matchId);
      assert.ok(queued[0].claim_until_ms > Date.now(), 'leased while it was being sent');
      sqlite(db, 'UPDATE pending_matches SET claim_until_ms = claim_until_ms - 301000');
      stub.holdReports = false;
      for (const res of stub.held.splice(0)) res.destroy();

      second = await startProgram(runRoot, stub, display);
      const handed = await invoke(second.page, 'update_auth_token', { token: TOKEN });
      assert.ok(!handed.error, `update_auth_token failed: ${handed.error}`);
      const resent = await waitFor('the queued report to be sent again', () => {
        const posts = stub.to('/api/ai/match-report');
        return posts.length > 1 && posts.slice(1);
      }, { ms: SERVICE_CEILING_MS });
      await waitFor('the sent report to leave the queue', () => sqlite(db, 'SELECT id FROM pending_matches').length === 0, { ms: 20_000, every: 250 });

      second.run.child.kill('SIGTERM');
      const how = await second.run.exited;
      assert.equal(how.code, 0, JSON.stringify(how.signal ?? how.stderr.slice(-2000)));
      const posts = stub.to('/api/ai/match-report');
      assert.equal(posts.length, 2, 'the cut post and one resend');
      assert.equal(resent.length, 1);
      assert.ok(resent[0].authorized);
      assert.equal(resent[0].body.matchId, cut.body.matchId);
      assert.deepEqual(resent[0].body.rounds, cut.body.rounds, 'the rounds as first sent');
      // Exactly the one round played, with the death: the end screen closes no more.
      assert.deepEqual(cut.body.rounds.map((r) => [r.round, r.died]), [[1, true]], JSON.stringify(cut.body.rounds));
      assertNoToken(runRoot, [first.run.stderr(), how.stderr]);
    } finally {
      keepLogs(runRoot, 'killed');
      first?.run.child.kill('SIGKILL');
      second?.run.child.kill('SIGKILL');
      await game?.stop();
      await stub.stop();
    }
  });
});
