import { test as base, expect } from '@playwright/test';
import type { Page } from '@playwright/test';

// A stand-in for the program's shell inside the browser: it puts the same
// script API (`window.__ORVEK__`) into every page before the page's own
// scripts run, records every invoke and emit, answers commands from a table
// and lets the test push events to the page.

/** How the stub answers one command. */
export type StubReply =
  | { ok: unknown }
  | { err: string }
  /** Kept unanswered until the test calls release(). */
  | { hold: true }
  /** Sends these events to the page's listeners, then answers. */
  | { events: { event: string; payload: unknown }[]; ok?: unknown; err?: string };

export interface StubOptions {
  label?: string;
  /** Replies by command name; a command not listed answers null. */
  replies?: Record<string, StubReply>;
  /** Local-storage entries present before the page starts. */
  storage?: Record<string, string>;
  /** What the program hands the pages as `__ORVEK__.settings`; absent when not given. */
  settings?: Record<string, unknown> | null;
}

export interface StubCall {
  cmd: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    __ORVEK_STUB__: {
      calls: StubCall[];
      emitted: { event: string; payload: unknown }[];
      push(event: string, payload: unknown): number;
      listeners(event: string): number;
      release(cmd: string, reply: StubReply): boolean;
      setReply(cmd: string, reply: StubReply): void;
    };
  }
}

function installInPage(options: Required<StubOptions>) {
  if (sessionStorage.getItem('__orvek_stub_seeded') !== '1') {
    for (const [key, value] of Object.entries(options.storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('__orvek_stub_seeded', '1');
  }
  const replies = new Map(Object.entries(options.replies));
  const held = new Map<string, ((reply: StubReply) => void)[]>();
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  // Kept in session storage, so what a page invoked before reloading itself
  // is still there afterwards.
  const kept = (key: string) => {
    try {
      return JSON.parse(sessionStorage.getItem(key) ?? '[]');
    } catch {
      return [];
    }
  };
  const record = <T>(key: string, list: T[], entry: T) => {
    list.push(entry);
    sessionStorage.setItem(key, JSON.stringify(list));
  };
  const calls: StubCall[] = kept('__orvek_stub_calls');
  const emitted: { event: string; payload: unknown }[] = kept('__orvek_stub_emitted');

  const deliver = (event: string, payload: unknown): number => {
    const set = handlers.get(event);
    if (!set) return 0;
    for (const handler of Array.from(set)) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error('[stub] handler failed:', e);
      }
    }
    return set.size;
  };

  const settle = (reply: StubReply): Promise<unknown> => {
    if ('events' in reply) {
      for (const { event, payload } of reply.events) deliver(event, payload);
      return reply.err !== undefined ? Promise.reject(reply.err) : Promise.resolve(reply.ok ?? null);
    }
    if ('err' in reply) return Promise.reject(reply.err);
    if ('ok' in reply) return Promise.resolve(reply.ok);
    return Promise.resolve(null);
  };

  window.__ORVEK_STUB__ = {
    calls,
    emitted,
    push: deliver,
    listeners: (event) => handlers.get(event)?.size ?? 0,
    release(cmd, reply) {
      const waiting = held.get(cmd);
      const next = waiting?.shift();
      if (!next) return false;
      next(reply);
      return true;
    },
    setReply(cmd, reply) {
      replies.set(cmd, reply);
    },
  };

  window.__ORVEK__ = {
    core: {
      async invoke(cmd: string, args?: Record<string, unknown>) {
        record('__orvek_stub_calls', calls, { cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
        const reply = replies.get(cmd) ?? { ok: null };
        if ('hold' in reply) {
          return new Promise((resolve, reject) => {
            const list = held.get(cmd) ?? [];
            list.push((r) => settle(r).then(resolve, reject));
            held.set(cmd, list);
          });
        }
        return settle(reply);
      },
    },
    event: {
      async listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
        let set = handlers.get(event);
        if (!set) handlers.set(event, (set = new Set()));
        set.add(handler);
        return () => {
          set.delete(handler);
        };
      },
      async emit(event: string, payload?: unknown) {
        record('__orvek_stub_emitted', emitted, { event, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)) });
        deliver(event, payload);
      },
    },
    window: {
      label: options.label,
      async show() {},
      async hide() {},
      async minimize() {},
    },
    ...(options.settings ? { settings: Object.freeze({ ...options.settings }) } : {}),
  };
}

export class ShellStub {
  private constructor(readonly page: Page) {}

  /** Installs the stub; call before page.goto. */
  static async install(page: Page, options: StubOptions = {}): Promise<ShellStub> {
    await page.addInitScript(installInPage, {
      label: options.label ?? 'main',
      replies: options.replies ?? {},
      storage: options.storage ?? {},
      settings: options.settings ?? null,
    });
    return new ShellStub(page);
  }

  async calls(cmd?: string): Promise<StubCall[]> {
    const all = await this.page.evaluate(() => window.__ORVEK_STUB__.calls);
    return cmd === undefined ? all : all.filter((c) => c.cmd === cmd);
  }

  async commands(): Promise<string[]> {
    return (await this.calls()).map((c) => c.cmd);
  }

  async emitted(event?: string): Promise<{ event: string; payload: unknown }[]> {
    const all = await this.page.evaluate(() => window.__ORVEK_STUB__.emitted);
    return event === undefined ? all : all.filter((e) => e.event === event);
  }

  /** Sends an event to the page; resolves with the number of listeners reached. */
  async push(event: string, payload: unknown): Promise<number> {
    return this.page.evaluate(([e, p]) => window.__ORVEK_STUB__.push(e, p), [event, payload] as const);
  }

  /** Resolves once the page listens for `event`. */
  async listening(event: string): Promise<void> {
    await expect.poll(() => this.page.evaluate((e) => window.__ORVEK_STUB__.listeners(e), event)).toBeGreaterThan(0);
  }

  /** Answers the oldest held call of `cmd`. */
  async release(cmd: string, reply: StubReply): Promise<void> {
    await expect
      .poll(() => this.page.evaluate(([c, r]) => window.__ORVEK_STUB__.release(c, r), [cmd, reply] as const))
      .toBe(true);
  }

  async setReply(cmd: string, reply: StubReply): Promise<void> {
    await this.page.evaluate(([c, r]) => window.__ORVEK_STUB__.setReply(c, r), [cmd, reply] as const);
  }
}

/** The test entry point: baseURL is the loopback server of the global set-up. */
export const test = base.extend<{ pageErrors: string[]; missingAssets: string[] }>({
  baseURL: async ({}, use) => {
    const url = process.env.ORVEK_E2E_URL;
    if (!url) throw new Error('ORVEK_E2E_URL is not set: run the browser tests through playwright.config.ts');
    await use(url);
  },
  pageErrors: async ({ page }, use) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await use(errors);
  },
  // Every page load of every test: no file of the pages' own origins may be
  // missing (a picture that 404s hides itself and leaves a gap).
  missingAssets: [
    async ({ page }, use) => {
      const origins = [process.env.ORVEK_E2E_URL, process.env.ORVEK_E2E_BARE_URL].filter((o): o is string => Boolean(o)).map((o) => new URL(o).origin);
      const missing: string[] = [];
      page.on('response', (r) => {
        const url = new URL(r.url());
        if (r.status() === 404 && origins.includes(url.origin)) missing.push(url.pathname);
      });
      await use(missing);
      expect(missing, 'files the pages asked for and the build does not have').toEqual([]);
    },
    { auto: true },
  ],
});

/** Where the rendered text shows a value that was left out: " , ", "on ,", "to .", "()", a bare "{n}". */
export const EMPTY_INTERPOLATION = /\s,(\s|$)|\b(on|to|at|in|of|from|for) [,.;:)](\s|$)|\(\s*\)|\{\w+\}|·\s*·|—\s*—|: \.|\s\.(\s|$)/;

/** The lines of the page's visible text that show an empty interpolation. */
export async function emptyInterpolations(page: Page): Promise<string[]> {
  const text = await page.locator('body').innerText();
  return text.split('\n').filter((line) => EMPTY_INTERPOLATION.test(line));
}

export { expect };
