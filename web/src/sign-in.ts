// The sign-in requests of the sign-in card: the user-name lookup and the
// password grant, each a POST cancelled after 15 s. The e-mail a lookup
// answers is only ever passed on to the password grant: it is never logged
// nor shown.
import type { TextKey } from './ui-texts';

export const SIGN_IN_TIMEOUT_MS = 15000;

export interface AccountUser {
  id: string;
  email?: string | null;
  email_confirmed_at?: string | null;
  user_metadata?: { first_name?: string; display_name?: string } | null;
}

export interface SignedIn {
  kind: 'signed-in';
  accessToken: string;
  refreshToken: string;
  user: AccountUser;
}

/** A text of the sign-in card: a table key, or one of the card's own pairs. */
export type SignInMessage = TextKey | 'userNotFound' | 'invalidCredentials' | 'timedOut';

export type SignInOutcome =
  | SignedIn
  | { kind: 'failed'; message: SignInMessage }
  | { kind: 'unverified'; email: string };

export interface AccountEndpoint {
  url: string;
  key: string;
}

class TimedOut extends Error {}

async function post(endpoint: AccountEndpoint, path: string, body: unknown, withBearer: boolean) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SIGN_IN_TIMEOUT_MS);
  try {
    const headers: Record<string, string> = { apikey: endpoint.key, 'Content-Type': 'application/json' };
    if (withBearer) headers.Authorization = `Bearer ${endpoint.key}`;
    const response = await fetch(endpoint.url.replace(/\/+$/, '') + path, {
      method: 'POST',
      headers,
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    let json: unknown = null;
    try {
      json = await response.json();
    } catch {
      json = null;
    }
    return { status: response.status, ok: response.ok, json };
  } catch (error) {
    if (controller.signal.aborted) throw new TimedOut();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

function detailOf(json: unknown): string {
  if (typeof json !== 'object' || json === null) return '';
  const body = json as Record<string, unknown>;
  for (const key of ['error_description', 'msg', 'error']) {
    if (typeof body[key] === 'string') return body[key] as string;
  }
  return '';
}

export type FailureClass = 'rate' | 'server' | 'invalid' | 'other';

export function classifySignInFailure(status: number, detail: string): FailureClass {
  if (status === 429) return 'rate';
  if (status >= 500) return 'server';
  if (status === 400 || /invalid|credential|password|grant/i.test(detail)) return 'invalid';
  if (detail.trim()) return 'other';
  return 'server';
}

const MESSAGE_OF_CLASS: Record<FailureClass, SignInMessage> = {
  rate: 'loginTokenRateLimited',
  invalid: 'invalidCredentials',
  server: 'loginServerUnreachable',
  other: 'loginError',
};

export async function signInWithPassword(endpoint: AccountEndpoint, identifierInput: string, password: string): Promise<SignInOutcome> {
  try {
    const identifier = identifierInput.trim();
    const typedEmail = identifier.includes('@');
    let email = identifier;
    if (!typedEmail) {
      const lookup = await post(endpoint, '/rest/v1/rpc/lookup_email_by_username', { lookup_username: email }, true);
      if (lookup.ok && typeof lookup.json === 'string' && lookup.json !== '') {
        email = lookup.json;
      } else if (lookup.status === 429) {
        return { kind: 'failed', message: 'loginRateLimited' };
      } else if (lookup.ok) {
        return { kind: 'failed', message: 'userNotFound' };
      } else {
        return { kind: 'failed', message: 'loginServerUnreachable' };
      }
    }
    const grant = await post(endpoint, '/auth/v1/token?grant_type=password', { email, password }, false);
    if (!grant.ok) {
      const detail = detailOf(grant.json);
      const failure = classifySignInFailure(grant.status, detail);
      if (failure === 'server' || failure === 'other') console.error('[Orvek] Login token error:', grant.status, detail);
      return { kind: 'failed', message: MESSAGE_OF_CLASS[failure] };
    }
    const body = (grant.json ?? {}) as Record<string, unknown>;
    const user = body.user as AccountUser | undefined;
    if (typeof body.access_token !== 'string' || !body.access_token || typeof user !== 'object' || user === null) {
      return { kind: 'failed', message: 'timedOut' };
    }
    // Only an address the player typed goes into the verify page's address.
    if (!user.email_confirmed_at) return { kind: 'unverified', email: typedEmail ? user.email || identifier : '' };
    return {
      kind: 'signed-in',
      accessToken: body.access_token,
      refreshToken: typeof body.refresh_token === 'string' ? body.refresh_token : '',
      user,
    };
  } catch (error) {
    if (error instanceof TimedOut) {
      console.error('[Orvek] Login exception: timed out');
      return { kind: 'failed', message: 'timedOut' };
    }
    console.error('[Orvek] Login exception:', error instanceof Error ? error.message : 'unknown');
    return { kind: 'failed', message: 'loginServerUnreachable' };
  }
}
