// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ToastStack } from './toast-stack';
import { useWatchSession } from './watch-session';
import type { WatchSessionOptions } from './watch-session';

const token = vi.hoisted(() => ({ value: null as string | null }));
vi.mock('./ask-coach', () => ({ getAskToken: async () => token.value }));

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

function installShell(replies: Record<string, () => Promise<unknown>>) {
  const calls: Call[] = [];
  window.__ORVEK__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push({ cmd, args });
        return replies[cmd] ? replies[cmd]() : null;
      },
    },
    event: { listen: async () => () => {}, emit: async () => {} },
    window: { label: 'main', show: async () => {}, hide: async () => {}, minimize: async () => {} },
  };
  return calls;
}

function render(toasts: ToastStack) {
  const options: WatchSessionOptions = { lang: 'en', toasts, lastToken: () => null, refreshAuthToken: async () => true, reloadMatches: () => {} };
  return renderHook(() => useWatchSession(options));
}

describe('useWatchSession start', () => {
  let toasts: ToastStack;
  beforeEach(() => {
    toasts = new ToastStack();
  });
  afterEach(() => {
    toasts.dispose();
    delete window.__ORVEK__;
  });

  it('without a session token: back to idle, the sign-in notice, and no start', async () => {
    token.value = null;
    const calls = installShell({});
    const { result } = render(toasts);
    await act(() => result.current.start());
    expect(result.current.mirror.status).toBe('idle');
    expect(calls.map((c) => c.cmd)).not.toContain('start_watching');
    expect(calls.map((c) => c.cmd)).not.toContain('update_auth_token');
    expect(toasts.list().map((t) => [t.code, t.title, t.severity])).toEqual([['auth_required', 'Sign-in required', 'error']]);
    expect(toasts.list()[0].expiresAt - toasts.list()[0].receivedAt).toBe(12000);
  });

  it('a forced restart is armed by an unreadable status and spent by exactly one start', async () => {
    token.value = 'tok';
    let startReply: () => Promise<unknown> = () => Promise.reject('already_watching');
    const calls = installShell({ start_watching: () => startReply(), watch_status: async () => ({ watching: 'yes' }) });
    const { result } = render(toasts);
    await act(() => result.current.start());
    expect(result.current.mirror.status).toBe('idle');
    startReply = async () => null;
    await act(() => result.current.start());
    await act(() => result.current.start());
    const starts = calls.filter((c) => c.cmd === 'start_watching').map((c) => c.args);
    expect(starts).toEqual([{ authToken: 'tok' }, { authToken: 'tok', force: true }, { authToken: 'tok' }]);
    expect(result.current.mirror.status).toBe('waiting');
  });
});
