import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL, appVersion, emit, inShell, invoke, listen, restartApp, windowLabel } from './shell-api';
import type { OrvekShellApi, ShellEvent } from './shell-api';

function fakeShell(): OrvekShellApi & { calls: unknown[][] } {
  const calls: unknown[][] = [];
  const handlers = new Map<string, (e: ShellEvent) => void>();
  return {
    calls,
    core: {
      invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        if (command === 'fail') throw 'it failed';
        if (command === 'plugin:app|version') return '1.0.23';
        return args;
      }),
    },
    event: {
      listen: vi.fn(async (event: string, handler: (e: ShellEvent) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      }),
      emit: vi.fn(async (event: string, payload?: unknown) => {
        handlers.get(event)?.({ event, payload });
      }),
    },
    window: { label: 'overlay', show: vi.fn(), hide: vi.fn(), minimize: vi.fn() },
  };
}

describe('shell-api', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('rejects every call outside the shell with one text', async () => {
    vi.stubGlobal('window', {});
    expect(inShell()).toBe(false);
    expect(windowLabel()).toBeUndefined();
    await expect(invoke('echo')).rejects.toBe(NOT_IN_SHELL);
    await expect(listen('ping', () => {})).rejects.toBe(NOT_IN_SHELL);
    await expect(emit('ping')).rejects.toBe(NOT_IN_SHELL);
    await expect(appVersion()).rejects.toBe(NOT_IN_SHELL);
  });

  it('passes calls, replies and error texts through unchanged', async () => {
    const shell = fakeShell();
    vi.stubGlobal('window', { __ORVEK__: shell });
    expect(inShell()).toBe(true);
    expect(windowLabel()).toBe('overlay');
    await expect(invoke('echo', { lang: 'en' })).resolves.toEqual({ lang: 'en' });
    await expect(invoke('echo')).resolves.toEqual({});
    await expect(invoke('fail')).rejects.toBe('it failed');
    await expect(appVersion()).resolves.toBe('1.0.23');
    await restartApp();
    expect(shell.calls.map(([command]) => command)).toEqual(['echo', 'echo', 'fail', 'plugin:app|version', 'plugin:process|restart']);
  });

  it('delivers events to a listener until it is unbound', async () => {
    vi.stubGlobal('window', { __ORVEK__: fakeShell() });
    const got: unknown[] = [];
    const unlisten = await listen<{ lang: string }>('ui-lang', (e) => got.push(e.payload.lang));
    await emit('ui-lang', { lang: 'tr' });
    unlisten();
    await emit('ui-lang', { lang: 'en' });
    expect(got).toEqual(['tr']);
  });
});
