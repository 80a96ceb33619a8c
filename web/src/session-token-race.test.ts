import { afterEach, describe, expect, it, vi } from 'vitest';

const lookup = vi.hoisted(() => ({ getSession: (): Promise<unknown> => new Promise(() => {}) }));
vi.mock('./account-session', () => ({ accountClient: () => ({ auth: { getSession: () => lookup.getSession() } }) }));

import { getAskToken } from './ask-coach';

describe('getAskToken', () => {
  afterEach(() => vi.useRealTimers());

  it('a lookup slower than 3.5 s is reported once and the last token stands in', async () => {
    vi.useFakeTimers();
    lookup.getSession = () => new Promise(() => {});
    const onLate = vi.fn();
    const token = getAskToken(() => 'last-token', onLate);
    await vi.advanceTimersByTimeAsync(3499);
    expect(onLate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(token).resolves.toBe('last-token');
    expect(onLate).toHaveBeenCalledTimes(1);
  });

  it("a prompt lookup gives the session's token and no late report", async () => {
    vi.useFakeTimers();
    lookup.getSession = async () => ({ data: { session: { access_token: 'fresh' } } });
    const onLate = vi.fn();
    await expect(getAskToken(() => 'last-token', onLate)).resolves.toBe('fresh');
    await vi.advanceTimersByTimeAsync(5000);
    expect(onLate).not.toHaveBeenCalled();
  });

  it('a session without a token falls back to the last one', async () => {
    lookup.getSession = async () => ({ data: { session: null } });
    await expect(getAskToken(() => null)).resolves.toBeNull();
    await expect(getAskToken(() => 'last-token')).resolves.toBe('last-token');
  });
});
