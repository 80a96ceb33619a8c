import type { Page, Route } from '@playwright/test';
import { SERVICE_URL } from './account-stub';

// The maker's web service as the page's questions and votes reach it,
// answered inside the test process for the page of one test.

export interface ServiceReply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** Answered only once this settles. */
  after?: Promise<unknown>;
}

export interface ServiceCall {
  authorization: string | undefined;
  body: Record<string, unknown>;
}

const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Expose-Headers': '*' };

/** Answers POST `path` from `replies`, one per request in order, then with `rest`; resolves with what arrived. */
export async function routeService(page: Page, path: string, replies: ServiceReply[], rest: ServiceReply): Promise<ServiceCall[]> {
  const seen: ServiceCall[] = [];
  await page.route(`${SERVICE_URL}${path}`, async (route: Route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const reply = replies[seen.length] ?? rest;
    seen.push({ authorization: request.headers()['authorization'], body: request.postDataJSON() });
    if (reply.after) await reply.after;
    await route.fulfill({ status: reply.status, headers: { ...CORS, 'Content-Type': 'application/json', ...reply.headers }, body: JSON.stringify(reply.body ?? {}) });
  });
  return seen;
}

/** The coach's question route; unlisted questions get a plain answer. */
export const routeAsk = (page: Page, replies: ServiceReply[]) => routeService(page, '/api/ai/ask', replies, { status: 200, body: { answer: 'ok' } });

/** The vote route; unlisted votes are taken. */
export const routeRatings = (page: Page, replies: ServiceReply[]) => routeService(page, '/api/feedback-rating', replies, { status: 200 });
