// The pieces of a whole-program run: an X server, the stand-in game window
// playing the synthesised match, the program with a data folder of its own,
// and a reader of its runtime log that counts finished watch ticks. Every
// child is started through `Children`, which kills what is left at the end
// whatever happened.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

export const GAME_EXECUTABLE = 'VALORANT-Win64-Shipping.exe';
// A tick that ran the readers ends with this debug line; it is how the driver
// knows a frame has been read before it shows the next.
const TICK_LINE = /\[OCR-BUDGET\] frame_calls=/g;

export class Children {
  constructor() {
    this.all = new Set();
  }

  spawn(command, args, options = {}) {
    return this.adopt(spawn(command, args, options));
  }

  /// A child started elsewhere, to be killed at the end like the others.
  adopt(child) {
    this.all.add(child);
    child.once('exit', () => this.all.delete(child));
    child.once('error', () => this.all.delete(child));
    return child;
  }

  killAll() {
    for (const child of this.all) {
      try { child.kill('SIGKILL'); } catch { /* already gone */ }
    }
    this.all.clear();
  }
}

// Waits until `done()` gives a truthy value (which it returns), polling
// every `every` ms; throws with `what` once `ms` have passed.
export async function waitFor(what, done, { ms = 30_000, every = 50 } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await done();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

// Lines of a child's standard output, with a wait for the first that matches.
function lineReader(child, name) {
  const lines = [];
  let ended = false;
  readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  child.once('exit', () => { ended = true; });
  return {
    lines,
    async next(pattern, ms, from = 0) {
      return waitFor(`${name} to print ${pattern}`, () => {
        for (let i = from; i < lines.length; ++i) {
          const found = pattern.exec(lines[i]);
          if (found) return { found, index: i };
        }
        if (ended) throw new Error(`${name} ended before printing ${pattern}`);
        return null;
      }, { ms, every: 20 });
    },
  };
}

/// A private X server on a free display number (Xvfb picks it: -displayfd).
export async function startXServer(children) {
  const xvfb = children.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  let stderr = '';
  xvfb.stdio[3].on('data', (chunk) => { text += chunk; });
  xvfb.stderr.on('data', (chunk) => { stderr += chunk; });
  const number = await waitFor('Xvfb to name its display', () => {
    if (xvfb.exitCode !== null) throw new Error(`Xvfb ended: ${stderr}`);
    return /^(\d+)\n/.exec(text)?.[1];
  }, { ms: 20_000 });
  return { display: `:${number}`, process: xvfb };
}

/// The stand-in game: its window shows `frames` in order, one step per SIGUSR1.
export async function startGame(children, fakeGame, frames, display) {
  const child = children.spawn(fakeGame, ['--print-steps', ...frames], {
    argv0: GAME_EXECUTABLE,
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const out = lineReader(child, 'the stand-in game');
  const ready = await out.next(/^ready (0x[0-9a-f]+)$/, 60_000);
  let steps = 0;
  return {
    child,
    window: ready.found[1],
    shown: 0,
    // The next frame; resolves once it is drawn.
    async step() {
      steps += 1;
      child.kill('SIGUSR1');
      const told = await out.next(new RegExp(`^step (\\d+) ${steps}$`), 20_000);
      this.shown = Number(told.found[1]);
    },
    async stop() {
      child.kill('SIGTERM');
      return exitOf(child);
    },
  };
}

/// Gives the game window the input focus: the watch reads only a focused game.
export function focusWindow(window, display) {
  const done = spawnSync('xdotool', ['windowfocus', '--sync', window], { env: { ...process.env, DISPLAY: display }, timeout: 20_000 });
  if (done.status !== 0) throw new Error(`xdotool windowfocus failed: ${done.stderr}`);
}

/// The environment of one program run: only what the run sets, nothing of
/// the developer's own ORVEK_ settings, and folders inside `root`. With
/// `accountUrl` the program's pages may reach that account service.
export function programEnv({ root, display, serviceUrl, accountUrl }) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('ORVEK_') && key !== 'WAYLAND_DISPLAY' && key !== 'GDK_BACKEND') env[key] = value;
  }
  return {
    ...env,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'home', '.config'),
    XDG_CACHE_HOME: path.join(root, 'home', '.cache'),
    XDG_DATA_HOME: path.join(root, 'home', '.local', 'share'),
    LOCALAPPDATA: path.join(root, 'data'),
    ORVEK_REGISTRY_ROOT: path.join(root, 'registry'),
    ORVEK_SERVICE_URL: serviceUrl,
    ...(accountUrl ? { ORVEK_ACCOUNT_URL: accountUrl } : {}),
    DISPLAY: display,
    // GTK is pointed at a back end that cannot open, so the shell runs
    // without its own windows and prints the one-time link that signs a
    // browser in; capture, window finding and the bridge use the X server.
    GDK_BACKEND: 'wayland',
    NO_AT_BRIDGE: '1',
    SPDLOG_LEVEL: 'debug',
  };
}

export function dataFolder(root) {
  return path.join(root, 'data', 'app.orvek.desktop');
}

/// Counts the finished watch ticks in the program's runtime log.
export class TickCounter {
  constructor(logPath) {
    this.logPath = logPath;
    this.offset = 0;
    this.rest = '';
    this.ticks = 0;
  }

  read() {
    let fd;
    try {
      fd = fs.openSync(this.logPath, 'r');
    } catch {
      return this.ticks;
    }
    try {
      const size = fs.fstatSync(fd).size;
      if (size > this.offset) {
        const buffer = Buffer.alloc(size - this.offset);
        fs.readSync(fd, buffer, 0, buffer.length, this.offset);
        this.offset = size;
        const text = this.rest + buffer.toString('utf8');
        const cut = text.lastIndexOf('\n') + 1;
        this.rest = text.slice(cut);
        this.ticks += (text.slice(0, cut).match(TICK_LINE) ?? []).length;
      }
    } finally {
      fs.closeSync(fd);
    }
    return this.ticks;
  }

  async waitTicks(count, what, ms) {
    const target = this.read() + count;
    await waitFor(`${count} watch tick(s) on ${what}`, () => this.read() >= target, { ms });
  }
}

/// Plays the manifest's frames: each stays until the program has finished as
/// many ticks as its hold, the last one stays. `onFrame` hears each frame shown.
export async function playMatch(game, manifest, ticks, { tickMs, onFrame = () => {} }) {
  const frames = manifest.frames;
  for (let i = 0; i < frames.length; ++i) {
    onFrame(i, frames[i]);
    if (frames[i].hold === 0) return;
    await ticks.waitTicks(frames[i].hold, `frame ${i} (${frames[i].scene})`, tickMs * frames[i].hold);
    await game.step();
    if (game.shown !== i + 1) throw new Error(`the game shows frame ${game.shown}, not ${i + 1}`);
  }
}

export { exitOf };
