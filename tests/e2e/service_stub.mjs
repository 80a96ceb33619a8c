// The maker's web service as the program speaks to it, on a free loopback
// port: it checks the sign-in on every call, records each request, answers a
// round's vision call with a coach card and the match report with a saved
// analysis, which it keeps as the account's `analyses` row (`saved`). `holdReports` makes report posts wait unanswered, as a service
// that is slow to answer does, so a test can end the program mid-send.
import { LoopbackStub } from './loopback_stub.mjs';

export const CARD = {
  deathAnalysis: 'E2E: you peeked heaven alone without utility.',
  enemyAnalysis: ['E2E: their jett takes the heaven duel every round.'],
  nextRoundSuggestion: 'E2E: play the corner with your sova next round.',
};

export const REPORT = {
  summary: 'E2E: a close match decided by the first duel.',
  mistake: 'E2E: dry peeks',
  tendencies: 'E2E: early aggression',
  adjustment: 'E2E: trade with a team mate',
  bestRound: '2',
  decisionScore: '7',
  savedAnalysisId: 'e2e-analysis-1',
  persisted: true,
};

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// The round's facts travel at the top of the body or under "facts".
function factsOf(body) {
  return body && typeof body.facts === 'object' && body.facts !== null ? body.facts : body ?? {};
}

// A saved report as the service stores it: the match as the program sent it,
// its score counted from the rounds' results, and the report's texts.
function analysisRow(body, at) {
  const rounds = Array.isArray(body.rounds) ? body.rounds : [];
  const wins = rounds.filter((r) => /^w(in|on)$/i.test(r.result)).length;
  const losses = rounds.filter((r) => /^lo(ss|st)$/i.test(r.result)).length;
  return {
    id: REPORT.savedAnalysisId,
    created_at: new Date(at).toISOString(),
    raw_result_json: {
      map: body.map ?? '', agent: body.agent ?? '', side: body.side ?? '', score: `${wins}-${losses}`,
      won: wins === losses ? null : wins > losses, rounds,
      summary: REPORT.summary, mistake: REPORT.mistake, tendencies: REPORT.tendencies, adjustment: REPORT.adjustment,
      bestRound: REPORT.bestRound, decisionScore: REPORT.decisionScore,
    },
    summary: REPORT.summary, weakness: REPORT.mistake, strength: REPORT.tendencies, focus: REPORT.adjustment,
  };
}

// Its requests: { method, path, authorized, body, at, answered }.
export class ServiceStub extends LoopbackStub {
  constructor(token) {
    super();
    this.token = token;
    this.holdReports = false;
    this.held = [];
    /** The `analyses` rows of the reports answered, newest first. */
    this.saved = [];
  }

  async stop() {
    for (const res of this.held.splice(0)) res.destroy();
    await super.stop();
  }

  answer(req, res) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const path = new URL(req.url, this.url).pathname;
      const authorized = req.headers.authorization === `Bearer ${this.token}`;
      const seen = { method: req.method, path, authorized, body, at: Date.now(), answered: false };
      this.requests.push(seen);
      if (req.method !== 'POST') return json(res, 405, { error: 'method_not_allowed' });
      if (path === '/api/telemetry') return json(res, 200, { ok: true });
      if (!authorized) return json(res, 401, { error: 'unauthorized', message: 'Invalid token' });
      if (path === '/api/ai/vision') {
        const facts = factsOf(body);
        seen.answered = true;
        return json(res, 200, {
          round: Number(facts.round) || 1,
          score: String(facts.score ?? ''),
          result: String(facts.result ?? 'unknown'),
          died: facts.died === true,
          ...CARD,
        });
      }
      if (path === '/api/ai/match-report') {
        if (this.holdReports) {
          this.held.push(res);
          return undefined;
        }
        seen.answered = true;
        if (body?.persistOnServer === true) this.saved.unshift(analysisRow(body, seen.at));
        return json(res, 200, REPORT);
      }
      return json(res, 404, { error: 'not_found', message: path });
    });
  }
}
