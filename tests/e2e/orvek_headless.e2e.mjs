// The program itself without a display: it prints its sign-in line (and
// never logs it), serves the main page with the script API and the content
// security policy, and SIGINT or SIGTERM end it with exit code 0.
//   node orvek_headless.e2e.mjs <path of orvek>
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { launchBrowser, startWithSignIn, stop } from './browser.mjs';

const program = process.argv[2];

// The program keeps its logs and markers in a data folder of its own here,
// never in the data folder of the user running the tests.
const dataRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-'));
after(() => fs.rmSync(dataRoot, { recursive: true, force: true }));

function headlessEnv(root = dataRoot) {
  const env = { ...process.env, LOCALAPPDATA: root };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

test('without a display the program serves its pages to a signed-in browser', async () => {
  const run = startWithSignIn(program, { env: headlessEnv() });
  const link = await run.link;
  const code = new URL(link).searchParams.get('signin');
  const browser = await launchBrowser();
  try {
    const page = await (await browser.newContext()).newPage();
    const response = await page.goto(link);
    assert.equal(response.status(), 200);
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /^default-src 'self'; script-src 'self' 'unsafe-inline';/);
    await page.waitForSelector('#root h1');
    assert.equal(await page.evaluate(() => window.__ORVEK__.core.invoke('plugin:app|version')), '1.0.23');
    assert.equal(
      await page.evaluate(() => window.__ORVEK__.core.invoke('start_watching', {}).catch((e) => e)),
      'invalid args `authToken` for command `start_watching`: command start_watching missing required key authToken',
    );
    assert.equal(
      await page.evaluate(() => window.__ORVEK__.core.invoke('no_such_command', {}).catch((e) => e)),
      'Command no_such_command not found',
    );
  } finally {
    await browser.close();
  }
  const how = await stop(run, 'SIGTERM');
  assert.equal(how.code, 0, JSON.stringify(how));
  assert.ok(!how.stderr.includes(code), 'the sign-in code never reaches the log');
  const runtimeLog = fs.readFileSync(path.join(dataRoot, 'app.orvek.desktop', 'orvek-runtime.log'), 'utf8');
  assert.match(runtimeLog, /\[BOOT\] orvek v1\.0\.23 os=/);
  assert.ok(!runtimeLog.includes(code), 'nor the runtime log');
});

test('the process plugin starts the program afresh, with a new link and a new secret on the same origin', async () => {
  const run = startWithSignIn(program, { env: headlessEnv() });
  const first = await run.link;
  const browser = await launchBrowser();
  try {
    const page = await (await browser.newContext()).newPage();
    await page.goto(first);
    await page.evaluate(() => localStorage.setItem('orvek_onboarded_v1', '1'));
    await page.evaluate(() => window.__ORVEK__.core.invoke('plugin:process|restart').catch(() => null));
    const second = await run.linkNumber(2);
    assert.notEqual(second, first);
    // The port is kept, so the browser keeps what the pages stored there.
    assert.equal(new URL(second).port, new URL(first).port);
    assert.equal((await page.goto(`${new URL(second).origin}/`)).status(), 403, 'the old cookie opens nothing');
    assert.equal((await page.goto(second)).status(), 200);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvek_onboarded_v1')), '1');
  } finally {
    await browser.close();
  }
  const how = await stop(run, 'SIGTERM');
  assert.equal(how.code, 0, JSON.stringify(how));
});

test('SIGINT ends the program with exit code 0', async () => {
  const run = startWithSignIn(program, { env: headlessEnv() });
  await run.link;
  const how = await stop(run, 'SIGINT');
  assert.equal(how.code, 0, JSON.stringify(how));
});

// A port held by someone else while the program starts, as an outgoing
// connection or another program would hold it.
async function holdPort(port) {
  // Connections it takes (a page left open retries its event stream) end at once.
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return server;
}

test('a busy kept port costs one start its origin, and the next start is back with what the pages stored', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-port-'));
  const portFile = path.join(root, 'app.orvek.desktop', 'shell-port.txt');
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const first = startWithSignIn(program, { env: headlessEnv(root) });
    const firstLink = await first.link;
    const kept = Number(new URL(firstLink).port);
    assert.ok(kept > 17893 && kept < 32768, `a page port outside the ephemeral ranges, got ${kept}`);
    assert.equal(fs.readFileSync(portFile, 'utf8').trim(), String(kept));
    await page.goto(firstLink);
    await page.evaluate(() => localStorage.setItem('orvek_onboarded_v1', '1'));
    await page.goto('about:blank');
    assert.equal((await stop(first, 'SIGTERM')).code, 0);

    const holder = await holdPort(kept);
    try {
      const second = startWithSignIn(program, { env: headlessEnv(root) });
      const moved = Number(new URL(await second.link).port);
      assert.notEqual(moved, kept);
      assert.equal(fs.readFileSync(portFile, 'utf8').trim(), String(kept), 'the kept port is not given up');
      assert.equal((await stop(second, 'SIGTERM')).code, 0);
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }

    const third = startWithSignIn(program, { env: headlessEnv(root) });
    const thirdLink = await third.link;
    assert.equal(Number(new URL(thirdLink).port), kept);
    assert.equal((await page.goto(thirdLink)).status(), 200);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvek_onboarded_v1')), '1', 'still set up');
    assert.equal((await stop(third, 'SIGTERM')).code, 0);
  } finally {
    await browser.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// Every entry below `dir` with its mode, links left out (they are not followed).
function modesBelow(dir) {
  const found = [];
  for (const name of fs.readdirSync(dir)) {
    const full = path.join(dir, name);
    const st = fs.lstatSync(full);
    if (st.isSymbolicLink()) continue;
    found.push({ path: full, mode: st.mode & 0o777, folder: st.isDirectory() });
    if (st.isDirectory()) found.push(...modesBelow(full));
  }
  return found;
}

test('the data folder is the user\'s alone, a new one and one an older version left open', async () => {
  const fresh = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-fresh-'));
  const older = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-older-'));
  try {
    // What an older version left: open folders, readable files, the pages'
    // storage among them, and a link to a file that is not ours.
    const oldDir = path.join(older, 'app.orvek.desktop');
    const storage = path.join(oldDir, 'shell-webview', 'localstorage');
    fs.mkdirSync(storage, { recursive: true });
    fs.writeFileSync(path.join(storage, 'http_127.0.0.1_17894.localstorage'), 'refresh token');
    fs.writeFileSync(path.join(oldDir, 'orvek-runtime.log'), 'old run\n');
    const foreign = path.join(older, 'not-ours.txt');
    fs.writeFileSync(foreign, 'x');
    fs.symlinkSync(foreign, path.join(oldDir, 'a-link'));
    for (const p of [oldDir, path.join(oldDir, 'shell-webview'), storage]) fs.chmodSync(p, 0o755);
    for (const p of [path.join(storage, 'http_127.0.0.1_17894.localstorage'), path.join(oldDir, 'orvek-runtime.log'), foreign]) {
      fs.chmodSync(p, 0o644);
    }

    for (const root of [fresh, older]) {
      const run = startWithSignIn(program, { env: headlessEnv(root) });
      await run.link;
      assert.equal((await stop(run, 'SIGTERM')).code, 0);
      const dir = path.join(root, 'app.orvek.desktop');
      assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
      const entries = modesBelow(dir);
      assert.ok(entries.some((e) => e.path.endsWith('shell-port.txt')), 'the run wrote its files');
      for (const e of entries) assert.equal(e.mode, e.folder ? 0o700 : 0o600, `${e.path} is ${e.mode.toString(8)}`);
    }
    assert.equal(fs.statSync(foreign).mode & 0o777, 0o644, 'a link is not followed');
  } finally {
    fs.rmSync(fresh, { recursive: true, force: true });
    fs.rmSync(older, { recursive: true, force: true });
  }
});

test('the pages get the website and service settings the program itself runs with', async () => {
  const env = { ...headlessEnv(), ORVEK_WEBSITE_URL: 'https://site.example/', ORVEK_SERVICE_URL: '' };
  const run = startWithSignIn(program, { env });
  const browser = await launchBrowser();
  try {
    const page = await (await browser.newContext()).newPage();
    await page.goto(await run.link);
    const handed = await page.evaluate(() => window.__ORVEK__.settings);
    assert.equal(handed.websiteUrl, 'https://site.example');
    assert.equal(handed.serviceUrl, '', 'no service: the pages send nothing to it');
    assert.equal(typeof handed.supportEmail, 'string');
    assert.equal(await page.evaluate(() => Object.isFrozen(window.__ORVEK__.settings)), true);
  } finally {
    await browser.close();
  }
  assert.equal((await stop(run, 'SIGTERM')).code, 0);
});
