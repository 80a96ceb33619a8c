// The program itself without a display: it prints its sign-in line (and
// never logs it), serves the main page with the script API and the content
// security policy, and SIGINT or SIGTERM end it with exit code 0.
//   node orvek_headless.e2e.mjs <path of orvek>
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startWithSignIn, stop } from './browser.mjs';

const program = process.argv[2];

// The program keeps its logs and markers in a data folder of its own here,
// never in the data folder of the user running the tests.
const dataRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-e2e-'));
after(() => fs.rmSync(dataRoot, { recursive: true, force: true }));

function headlessEnv() {
  const env = { ...process.env, LOCALAPPDATA: dataRoot };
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
