// Free questions to the coach about a report or a round: the request with its
// one retry, and how each answer reads for the panel.
import { accountClient } from './account-session';
import { isServiceConfigured, settings } from './settings';

export const ASK_MIN = 3;
export const ASK_MAX = 300;
export const ASK_TIMEOUT_MS = 33000;
export const ASK_RETRY_DELAY_MS = 2000;
const TOKEN_RACE_MS = 3500;
const QUOTA_COUNTDOWN_MAX_S = 600;

export interface AskReply {
  status: number;
  body: Record<string, unknown> | null;
  retryAfterHeader: string | null;
}

/** What the panel shows for a finished question. */
export type AskOutcome =
  | { kind: 'answered'; answer: string }
  | { kind: 'quota'; countdown: number | null }
  | { kind: 'error'; text: AskErrorKey; retry: boolean };

export type AskErrorKey = 'noSession' | 'connection' | 'session' | 'badQuestion' | 'unavailable' | 'noAnswer' | 'notConfigured';

/** Without a service address nothing is sent: the token would go to the program's own origin. */
export const NOT_CONFIGURED: AskOutcome = { kind: 'error', text: 'notConfigured', retry: false };

/** True when the attempt is worth one more try: no answer, or an upstream 502. */
export function shouldRetry(reply: AskReply | null): boolean {
  if (!reply) return true;
  if (reply.status !== 502) return false;
  const code = reply.body?.code;
  return code === 'timeout' || code === 'network' || (typeof code === 'string' && code.startsWith('upstream'));
}

/** The quota countdown in seconds, or null for the daily limit (or an unusable value). */
export function quotaCountdown(reply: AskReply): number | null {
  const body = reply.body ?? {};
  const value = typeof body.retryAfter === 'number' ? body.retryAfter : reply.retryAfterHeader !== null ? parseInt(reply.retryAfterHeader, 10) : NaN;
  const error = typeof body.error === 'string' ? body.error : '';
  if (error.startsWith('Daily quota') || !(value > 0 && value <= QUOTA_COUNTDOWN_MAX_S)) return null;
  return Math.floor(value);
}

export function readAskReply(reply: AskReply | null): AskOutcome {
  if (!reply) return { kind: 'error', text: 'connection', retry: true };
  const answer = typeof reply.body?.answer === 'string' ? reply.body.answer.trim() : '';
  if (reply.status >= 200 && reply.status < 300 && answer) return { kind: 'answered', answer };
  if (reply.status === 429) return { kind: 'quota', countdown: quotaCountdown(reply) };
  if (reply.status === 401) return { kind: 'error', text: 'session', retry: false };
  if (reply.status === 400 || reply.status === 413) return { kind: 'error', text: 'badQuestion', retry: false };
  if (reply.status === 503) return { kind: 'error', text: 'unavailable', retry: true };
  return { kind: 'error', text: 'noAnswer', retry: true };
}

/** The session's access token, raced against 3.5 s (`onLate` hears a lost race); else the last token handed over. */
export async function getAskToken(lastToken: () => string | null, onLate?: () => void): Promise<string | null> {
  try {
    const client = accountClient();
    if (client) {
      let settled = false;
      const lookup = client.auth.getSession().finally(() => (settled = true));
      const timedOut = new Promise<null>((resolve) =>
        setTimeout(() => {
          if (!settled) onLate?.();
          resolve(null);
        }, TOKEN_RACE_MS),
      );
      const result = await Promise.race([lookup, timedOut]);
      const token = result?.data.session?.access_token;
      if (token) return token;
    }
  } catch (error) {
    console.log('[Orvek] getAskToken getSession:', error);
  }
  return lastToken();
}

async function attempt(token: string, body: unknown): Promise<AskReply | null> {
  try {
    const response = await fetch(`${settings.serviceUrl}/api/ai/ask`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(ASK_TIMEOUT_MS),
    });
    let json: Record<string, unknown> | null = null;
    try {
      const parsed: unknown = await response.json();
      json = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
    } catch {
      json = null;
    }
    return { status: response.status, body: json, retryAfterHeader: response.headers.get('Retry-After') };
  } catch {
    return null;
  }
}

/** Sends the question; `onRetrying` is called before the one retry. */
export async function askCoach(token: string, question: string, lang: string, context: Record<string, unknown>, onRetrying: () => void): Promise<AskOutcome> {
  if (!isServiceConfigured()) return NOT_CONFIGURED;
  const body = { question, lang: lang === 'en' ? 'en' : 'tr', context };
  let reply = await attempt(token, body);
  if (shouldRetry(reply)) {
    onRetrying();
    await new Promise((resolve) => setTimeout(resolve, ASK_RETRY_DELAY_MS));
    reply = await attempt(token, body);
  }
  return readAskReply(reply);
}
