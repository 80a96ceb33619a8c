import { describe, expect, it } from 'vitest';
import { readAskReply, shouldRetry } from './ask-coach';
import type { AskReply } from './ask-coach';

const reply = (status: number, body: Record<string, unknown> | null = {}, retryAfterHeader: string | null = null): AskReply => ({ status, body, retryAfterHeader });

describe('readAskReply', () => {
  const cases = [
    { name: 'answer trimmed', reply: reply(200, { answer: '  push B  ' }), out: { kind: 'answered', answer: 'push B' } },
    { name: 'blank answer', reply: reply(200, { answer: '  ' }), out: { kind: 'error', text: 'noAnswer', retry: true } },
    { name: 'daily quota ignores retryAfter', reply: reply(429, { error: 'Daily quota reached', retryAfter: 3600 }), out: { kind: 'quota', countdown: null } },
    { name: 'retryAfter 45', reply: reply(429, { retryAfter: 45 }), out: { kind: 'quota', countdown: 45 } },
    { name: 'header only 900 is above the cap', reply: reply(429, {}, '900'), out: { kind: 'quota', countdown: null } },
    { name: 'header only 30', reply: reply(429, null, '30'), out: { kind: 'quota', countdown: 30 } },
    { name: 'retryAfter 0', reply: reply(429, { retryAfter: 0 }), out: { kind: 'quota', countdown: null } },
    { name: '401', reply: reply(401), out: { kind: 'error', text: 'session', retry: false } },
    { name: '413', reply: reply(413), out: { kind: 'error', text: 'badQuestion', retry: false } },
    { name: '503', reply: reply(503), out: { kind: 'error', text: 'unavailable', retry: true } },
    { name: '502 after the retry', reply: reply(502, { code: 'upstream_error' }), out: { kind: 'error', text: 'noAnswer', retry: true } },
    { name: 'no answer', reply: null, out: { kind: 'error', text: 'connection', retry: true } },
  ];
  for (const c of cases) it(c.name, () => expect(readAskReply(c.reply)).toEqual(c.out));
});

describe('shouldRetry', () => {
  const cases = [
    { reply: null, retry: true },
    { reply: reply(502, { code: 'timeout' }), retry: true },
    { reply: reply(502, { code: 'network' }), retry: true },
    { reply: reply(502, { code: 'upstream_5xx' }), retry: true },
    { reply: reply(502, { code: 'bad_gateway' }), retry: false },
    { reply: reply(502, null), retry: false },
    { reply: reply(500, { code: 'timeout' }), retry: false },
  ];
  for (const c of cases) it(`${c.reply?.status ?? 'none'} ${String(c.reply?.body?.code)}`, () => expect(shouldRetry(c.reply)).toBe(c.retry));
});
