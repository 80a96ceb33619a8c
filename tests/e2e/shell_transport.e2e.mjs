// The shell's command transport as a browser sees it: the signed-in main page
// calls commands and hears its own window's events; a page of another origin
// and a browser without the secret get nothing.
//   node shell_transport.e2e.mjs <path of orvek_shell_testhost>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { eventually, launchBrowser, startWithSignIn, stop } from './browser.mjs';

const testhost = process.argv[2];
let host, link, origin, browser, signedIn, main;

before(async () => {
  assert.ok(testhost, 'usage: node shell_transport.e2e.mjs <orvek_shell_testhost>');
  host = startWithSignIn(testhost);
  link = await host.link;
  origin = new URL(link).origin;
  browser = await launchBrowser();
  signedIn = await browser.newContext();
  main = await signedIn.newPage();
  const response = await main.goto(link);
  assert.equal(response.status(), 200);
});

after(async () => {
  await browser?.close();
  if (host) {
    const how = await stop(host);
    assert.equal(how.code, 0, `the shell ended with ${JSON.stringify(how)}`);
  }
});

test('the sign-in link opens the main page once and leaves an HttpOnly, SameSite=Strict cookie', async () => {
  assert.equal(main.url(), `${origin}/`, 'the code does not stay in the address bar');
  const cookies = await signedIn.cookies(origin);
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].httpOnly, true);
  assert.equal(cookies[0].sameSite, 'Strict');
  assert.equal(await main.evaluate(() => document.cookie), '', 'page scripts cannot read the secret');

  const other = await browser.newContext();
  const again = await (await other.newPage()).goto(link);
  assert.equal(again.status(), 403, 'the link is spent');
  await other.close();
});

test('the main page invokes commands and gets their replies and error texts', async () => {
  const results = await main.evaluate(async () => {
    const { core, window: win } = window.__ORVEK__;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      label: win.label,
      echo: await settle(core.invoke('echo', { n: 1, text: 'çğış' })),
      noArgs: await settle(core.invoke('echo')),
      failure: await settle(core.invoke('fail', { message: 'Token does not look like a JWT' })),
      unknown: await settle(core.invoke('start_watch', {})),
      later: await settle(core.invoke('later')),
      version: await settle(core.invoke('plugin:app|version')),
    };
  });
  assert.deepEqual(results, {
    label: 'main',
    echo: { value: { n: 1, text: 'çğış' } },
    noArgs: { value: {} },
    failure: { error: 'Token does not look like a JWT' },
    unknown: { error: 'Command start_watch not found' },
    later: { value: 'later from a worker' },
    version: { value: '1.0.23' },
  });
});

test('an event emitted to "main" reaches the main page and not the overlay page', async () => {
  const overlay = await signedIn.newPage();
  await overlay.goto(`${origin}/overlay.html`);
  assert.equal(await overlay.evaluate(() => window.__ORVEK__.window.label), 'overlay');
  const listen = (page) =>
    page.evaluate(async () => {
      window.got = [];
      window.unlisten = await window.__ORVEK__.event.listen('ping', (e) => window.got.push(e.payload));
    });
  await listen(main);
  await listen(overlay);

  await main.evaluate(async () => {
    const { invoke } = window.__ORVEK__.core;
    await invoke('emit', { window: 'overlay', event: 'ping', payload: 'to-overlay' });
    await invoke('emit', { window: 'main', event: 'ping', payload: 'to-main' });
    await invoke('emit_all', { event: 'ping', payload: 'to-all' });
  });
  const got = (page) => page.evaluate(() => window.got);
  assert.ok(await eventually(async () => (await got(main)).includes('to-all') && (await got(overlay)).includes('to-all')));
  // One stream per page, in order: had "to-overlay" reached main, it would be here before "to-all".
  assert.deepEqual(await got(main), ['to-main', 'to-all']);
  assert.deepEqual(await got(overlay), ['to-overlay', 'to-all']);

  // A page's own emit goes to every window; an unbound listener hears nothing more.
  await main.evaluate(() => window.unlisten());
  await main.evaluate(async () => {
    window.langs = [];
    await window.__ORVEK__.event.listen('ui-lang', (e) => window.langs.push(e.payload));
  });
  await overlay.evaluate(() => window.__ORVEK__.event.emit('ui-lang', { lang: 'en' }));
  assert.ok(await eventually(async () => (await main.evaluate(() => window.langs)).length === 1));
  assert.deepEqual(await main.evaluate(() => window.langs), [{ lang: 'en' }]);
  await main.evaluate(() => window.__ORVEK__.core.invoke('emit', { window: 'main', event: 'ping', payload: 'after' }));
  assert.ok(await eventually(async () => (await main.evaluate(() => window.langs)).length === 1, 300));
  assert.deepEqual(await got(main), ['to-main', 'to-all']);
  await overlay.close();
});

test('a page on another origin can neither invoke nor listen', async () => {
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>another loopback site</p>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  try {
    // Same browser, same cookie jar: the secret cookie is there, and 127.0.0.1
    // on another port counts as the same site.
    const page = await signedIn.newPage();
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const attempts = await page.evaluate(async (target) => {
      const outcome = (p) => p.then(() => 'answered', (e) => `refused: ${e.name}`);
      const call = JSON.stringify({ cmd: 'mark', args: {} });
      const stream = await new Promise((resolve) => {
        const source = new EventSource(`${target}/ipc/events?window=main`, { withCredentials: true });
        source.onopen = () => { source.close(); resolve('open'); };
        source.onerror = () => { source.close(); resolve('refused'); };
      });
      return {
        api: typeof window.__ORVEK__,
        json: await outcome(fetch(`${target}/ipc/invoke`, {
          method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' }, body: call,
        })),
        simple: await outcome(fetch(`${target}/ipc/invoke`, {
          method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body: call,
        })),
        read: await outcome(fetch(`${target}/`, { credentials: 'include' })),
        stream,
      };
    }, origin);
    assert.deepEqual(attempts, {
      api: 'undefined',
      json: 'refused: TypeError',
      simple: 'answered', // an opaque answer: the request went out, and must have been turned away
      read: 'refused: TypeError',
      stream: 'refused',
    });
    assert.equal(await main.evaluate(() => window.__ORVEK__.core.invoke('marks')), 0, 'no foreign call ran');
    await page.close();
  } finally {
    foreign.close();
  }
});

test('a browser without the secret is refused everywhere', async () => {
  const stranger = await browser.newContext();
  const page = await stranger.newPage();
  assert.equal((await page.goto(`${origin}/`)).status(), 403);
  // Not a white page: where the pages open, in both languages, and nothing runs.
  assert.equal(await page.locator('section[lang="tr"] h1').textContent(), "Bu sayfa yalnızca Orvek'ten açılır");
  assert.equal(await page.locator('section[lang="en"] h1').textContent(), 'This page opens only from Orvek');
  assert.match(await page.locator('section[lang="en"] p').textContent(), /Open the Orvek window\. .*the link it printed/);
  assert.match(await page.locator('section[lang="tr"] p').textContent(), /Orvek penceresini aç\. .*yazdığı bağlantıyı/);
  assert.equal(await page.evaluate(() => typeof window.__ORVEK__), 'undefined', 'no script API on it');
  assert.equal((await page.goto(`${origin}/overlay.html`)).status(), 403);
  const api = stranger.request;
  assert.equal((await api.post(`${origin}/ipc/invoke`, { data: { cmd: 'mark', args: {} } })).status(), 403);
  assert.equal((await api.get(`${origin}/ipc/events?window=main`)).status(), 403);

  const [ours] = await signedIn.cookies(origin);
  await stranger.addCookies([{ name: ours.name, value: '0'.repeat(ours.value.length), domain: '127.0.0.1', path: '/' }]);
  assert.equal((await page.goto(`${origin}/`)).status(), 403, 'a guessed secret opens nothing');
  assert.equal(await main.evaluate(() => window.__ORVEK__.core.invoke('marks')), 0);
  await stranger.close();
});
