import type { Page, Route } from '@playwright/test';

// The account service as the sign-in uses it, answered inside the test
// process: each test routes the service's address of its own page, so tests
// running side by side never see each other's answers.

export const ACCOUNT_URL = 'http://127.0.0.1:9';
export const ACCOUNT_KEY = 'sb_publishable_' + 'a'.repeat(31);
export const WEBSITE_URL = 'https://orvek.example';
export const SERVICE_URL = 'http://127.0.0.1:10';

export interface Answer {
  status?: number;
  body?: unknown;
  /** Never answered: the page's own time-out ends the request. */
  hang?: boolean;
  /** Answered only once this settles: the test decides when a slow answer comes. */
  after?: Promise<unknown>;
}

/** An answer held back until `release()` is called. */
export function heldAnswer(answer: Answer): { answer: Answer; release: () => void } {
  let release!: () => void;
  const after = new Promise<void>((resolve) => (release = resolve));
  return { answer: { ...answer, after }, release };
}

export interface AccountScript {
  lookup?: Answer;
  token?: Answer;
  /** The answer to a session refresh (the refresh-token grant); the token answer when not given. */
  refresh?: Answer;
  profile?: Record<string, string> | null;
  /** The whole answer to the profile query, when the test decides when it comes (else `profile`). */
  profileAnswer?: Answer;
  /** The rows of the match history query. */
  analyses?: Answer;
  /** The answer to a profile update (PATCH profiles). */
  profileUpdate?: Answer;
  /** The answer to the password-reset mail request. */
  recover?: Answer;
  /** The answer to the support messages query. */
  supportMessages?: Answer;
}

export interface SeenRequest {
  method: string;
  path: string;
  body: unknown;
}

function jwt(sub: string): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub, exp: 4_000_000_000, role: 'authenticated' })}.c2lnbmF0dXJl`;
}

export const USER = {
  id: '5b0c1e5e-0000-4000-8000-000000000001',
  email: 'player@example.com',
  email_confirmed_at: '2026-01-01T00:00:00Z',
  user_metadata: {},
  aud: 'authenticated',
};
export const ACCESS_TOKEN = jwt(USER.id);

export function grant(user: Record<string, unknown> = USER): Answer {
  return {
    body: { access_token: ACCESS_TOKEN, refresh_token: 'refresh-1', token_type: 'bearer', expires_in: 3600, expires_at: 4_000_000_000, user },
  };
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'Access-Control-Expose-Headers': '*',
};

export class AccountStub {
  readonly seen: SeenRequest[] = [];

  private constructor(private readonly script: AccountScript) {}

  static async install(page: Page, script: AccountScript = {}): Promise<AccountStub> {
    const stub = new AccountStub(script);
    await page.route(`${ACCOUNT_URL}/**`, (route) => stub.answer(route));
    return stub;
  }

  paths(): string[] {
    return this.seen.map((r) => r.path);
  }

  private async answer(route: Route): Promise<void> {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    const path = url.pathname + url.search;
    let body: unknown = null;
    try {
      body = request.postDataJSON();
    } catch {
      body = request.postData();
    }
    this.seen.push({ method: request.method(), path, body });
    let answer: Answer = { status: 404, body: { msg: 'not stubbed' } };
    if (url.pathname === '/rest/v1/rpc/lookup_email_by_username') answer = this.script.lookup ?? { body: null };
    else if (url.pathname === '/auth/v1/token' && url.searchParams.get('grant_type') === 'refresh_token') answer = this.script.refresh ?? this.script.token ?? grant();
    else if (url.pathname === '/auth/v1/token') answer = this.script.token ?? grant();
    else if (url.pathname === '/auth/v1/user') answer = { body: USER };
    else if (url.pathname === '/auth/v1/logout') answer = { status: 204 };
    else if (url.pathname === '/rest/v1/analyses') answer = this.script.analyses ?? { body: [] };
    else if (url.pathname === '/auth/v1/recover') answer = this.script.recover ?? { body: {} };
    else if (url.pathname === '/rest/v1/support_messages') answer = this.script.supportMessages ?? { body: [] };
    else if (url.pathname === '/rest/v1/profiles' && request.method() === 'PATCH') answer = this.script.profileUpdate ?? { status: 204 };
    else if (url.pathname === '/rest/v1/profiles' && this.script.profileAnswer) answer = this.script.profileAnswer;
    else if (url.pathname === '/rest/v1/profiles') {
      const row = this.script.profile === undefined ? { id: USER.id, email: USER.email, username: 'ace', first_name: 'Deniz', last_name: 'K' } : this.script.profile;
      answer = { body: row ? [row] : [] };
    }
    if (answer.hang) return;
    if (answer.after) await answer.after;
    const status = answer.status ?? 200;
    if (status === 204) return route.fulfill({ status, headers: CORS });
    await route.fulfill({
      status,
      headers: { ...CORS, 'Content-Type': 'application/json' },
      body: answer.body === undefined ? '' : JSON.stringify(answer.body),
    });
  }
}

/** The setup guide was finished: signed-in pages open on their view, not on the guide. */
export const GUIDE_DONE = { orvek_onboarded_v1: 'done' } as const;

/** Page storage with the texts in `lang` (English unless told) and a stored, unexpired session of USER. */
export function signedInStorage(lang: 'en' | 'tr' = 'en'): Record<string, string> {
  return {
    'orvek-lang': lang,
    orvek_fb_lang: lang,
    ...GUIDE_DONE,
    'sb-127-auth-token': JSON.stringify({
      access_token: ACCESS_TOKEN,
      refresh_token: 'refresh-0',
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: 4_000_000_000,
      user: USER,
    }),
  };
}
