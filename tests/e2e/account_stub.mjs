// The hosted account service as the main page uses it, on a free loopback
// port: password sign-in for one account, its profile, and the `analyses`
// rows the web service stub saved from the reports it was sent. Every data
// query must carry that account's token and ask for that account's rows.
// Answers carry the CORS headers the real service sends, since the page
// calls it from the program's own origin.
import { LoopbackStub } from './loopback_stub.mjs';

// A key of the publishable-key shape the pages expect; it guards nothing here.
export const ACCOUNT_KEY = `sb_publishable_${'e2e'.repeat(10)}x`;
export const PASSWORD = 'e2e-password';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'Access-Control-Expose-Headers': '*',
};

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { ...CORS, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// Its requests: { method, path, query, authorized }; preflights are not kept.
export class AccountStub extends LoopbackStub {
  /**
   * `user`: {id, email}; `token`: the access token a sign-in grants, and
   * `expiresAt` its expiry in Unix seconds; `rows()`: the account's
   * `analyses` rows, read afresh on every query.
   */
  constructor({ user, token, expiresAt, rows }) {
    super();
    this.user = { ...user, aud: 'authenticated', email_confirmed_at: '2026-01-01T00:00:00Z', user_metadata: {} };
    this.token = token;
    this.expiresAt = expiresAt;
    this.rows = rows;
  }

  #grant() {
    return {
      access_token: this.token, refresh_token: 'e2e-refresh', token_type: 'bearer',
      expires_in: Math.max(0, this.expiresAt - Math.floor(Date.now() / 1000)), expires_at: this.expiresAt, user: this.user,
    };
  }

  answer(req, res) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS);
        return res.end();
      }
      let body = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null');
      } catch {
        body = null;
      }
      const url = new URL(req.url, this.url);
      const authorized = req.headers.authorization === `Bearer ${this.token}`;
      this.requests.push({ method: req.method, path: url.pathname, query: url.searchParams, authorized });
      const own = [url.searchParams.get('user_id'), url.searchParams.get('id')].includes(`eq.${this.user.id}`);
      switch (url.pathname) {
        case '/auth/v1/token':
          if (url.searchParams.get('grant_type') === 'refresh_token') return json(res, 200, this.#grant());
          if (body?.email === this.user.email && body?.password === PASSWORD) return json(res, 200, this.#grant());
          return json(res, 400, { error: 'invalid_grant', error_description: 'Invalid login credentials' });
        case '/auth/v1/user':
          return authorized ? json(res, 200, this.user) : json(res, 401, { msg: 'invalid token' });
        case '/auth/v1/logout':
          res.writeHead(204, CORS);
          return res.end();
        case '/rest/v1/profiles':
          if (!authorized) return json(res, 401, { message: 'JWT invalid' });
          return json(res, 200, own ? [{ id: this.user.id, email: this.user.email, username: 'e2e', first_name: 'E2E', last_name: 'Player' }] : []);
        case '/rest/v1/analyses':
          if (!authorized) return json(res, 401, { message: 'JWT invalid' });
          return json(res, 200, own ? this.rows() : []);
        case '/rest/v1/support_messages':
          return json(res, 200, []);
        default:
          return json(res, 404, { message: `not stubbed: ${url.pathname}` });
      }
    });
  }
}
