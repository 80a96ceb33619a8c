// Shared helpers of the browser tests: Debian's Chromium driven by
// playwright-core from the web UI's packages, and programs that print the
// shell's sign-in line.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = process.env.ORVEK_WEB_DIR ?? path.resolve(here, '../../web');
const { chromium } = createRequire(path.join(webDir, 'package.json'))('playwright-core');

export async function launchBrowser({ headless = true } = {}) {
  // Playwright gives every launch a fresh profile of its own.
  return chromium.launch({
    executablePath: process.env.ORVEK_CHROMIUM ?? '/usr/bin/chromium',
    headless,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Starts `program`; `link` resolves with its sign-in link once the
// "Orvek main window:" line appears, `linkNumber(n)` with the n-th such line
// (a restarted program prints a new one). Both reject if the program ends first.
export function startWithSignIn(program, { env = process.env, args = [] } = {}) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const links = [];
  let wake = () => {};
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const found = /^Orvek main window: (http:\/\/127\.0\.0\.1:\d+\/\?signin=[0-9a-f]+)$/.exec(line);
    if (found) { links.push(found[1]); wake(); }
  });
  let ended = false;
  exited.then(() => { ended = true; wake(); });
  const linkNumber = (n) => new Promise((resolve, reject) => {
    const check = () => {
      if (links.length >= n) return resolve(links[n - 1]);
      if (ended) return reject(new Error(`${program} ended before sign-in line ${n}: ${stderr}`));
      const previous = wake;
      wake = () => { previous(); check(); };
    };
    check();
  });
  return { child, link: linkNumber(1), linkNumber, exited, stderr: () => stderr };
}

export async function stop(started, signal = 'SIGTERM') {
  started.child.kill(signal);
  return started.exited;
}

// Waits until `done()` is true, for at most `ms` milliseconds.
export async function eventually(done, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await done())) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}
