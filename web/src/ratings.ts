// Helpful / not-helpful votes on analyses: the rating keys, the votes kept in
// local storage for good, and the post to the maker's web service. Which votes
// the service accepted is known for this page life only.
import { currentAccessToken } from './account-session';
import { isServiceConfigured, settings } from './settings';
import { STORAGE_KEYS, readKey, writeKey } from './storage';

export type Vote = 'up' | 'down';
export type Ratings = Readonly<Record<string, Vote>>;

export const RATING_TIMEOUT_MS = 10000;

/** The fields sent beside the key and the vote; left out when unknown. */
export interface RatingExtra {
  scope: 'report' | 'round';
  matchId?: string;
  round?: number;
  map?: string;
  agent?: string;
}

const orUnknown = (value: string | number | null | undefined) => (value === null || value === undefined || value === '' ? '?' : String(value));

export const liveReportKey = (map: string | null | undefined, score: string | null | undefined) => `live-report:${orUnknown(map)}:${orUnknown(score)}`;
export const liveRoundKey = (map: string | null | undefined, round: number | null | undefined) => `live-round:${orUnknown(map)}:${orUnknown(round)}`;
export const reportKey = (matchId: string) => `report:${matchId}`;
export const roundKey = (matchId: string, round: number) => `round:${matchId}:${round}`;

/** The stored votes; anything unreadable, or a value that is not a vote, is dropped. */
export function parseRatings(text: string | null): Record<string, Vote> {
  if (!text) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
  const votes: Record<string, Vote> = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (value === 'up' || value === 'down') votes[key] = value;
  }
  return votes;
}

export const readRatings = () => parseRatings(readKey(STORAGE_KEYS.feedbackRatings));
export const writeRatings = (ratings: Ratings) => writeKey(STORAGE_KEYS.feedbackRatings, JSON.stringify(ratings));

export function ratingBody(ratingKey: string, rating: Vote, extra: RatingExtra): Record<string, unknown> {
  const body: Record<string, unknown> = { ratingKey, rating, scope: extra.scope };
  if (extra.matchId) body.matchId = extra.matchId;
  if (typeof extra.round === 'number' && Number.isFinite(extra.round)) body.round = extra.round;
  if (extra.map) body.map = extra.map;
  if (extra.agent) body.agent = extra.agent;
  return body;
}

/**
 * Sends one vote; true when the service took it. Without a session the vote
 * stays local and nothing is sent.
 */
export async function postRating(ratingKey: string, rating: Vote, extra: RatingExtra): Promise<boolean> {
  // Without a service address the vote stays local: the token would go to the program's own origin.
  if (!isServiceConfigured()) return false;
  const signal = AbortSignal.timeout(RATING_TIMEOUT_MS);
  const token = await currentAccessToken();
  if (!token) return false;
  try {
    const response = await fetch(`${settings.serviceUrl}/api/feedback-rating`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify(ratingBody(ratingKey, rating, extra)),
      signal,
    });
    if (response.ok) return true;
    console.log('[Orvek] feedback rating HTTP', response.status);
    return false;
  } catch (error) {
    console.log('[Orvek] feedback rating post skipped:', error);
    return false;
  }
}

/** The page's votes and which of them the service took in this page life. */
export class RatingStore {
  private votes: Ratings;
  private readonly accepted = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly sent = new Map<string, number>();

  constructor(
    initial: Ratings = readRatings(),
    private readonly send: (key: string, rating: Vote, extra: RatingExtra) => Promise<boolean> = postRating,
    private readonly store: (ratings: Ratings) => void = writeRatings,
  ) {
    this.votes = initial;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  vote(key: string): Vote | undefined {
    return this.votes[key];
  }

  isAccepted(key: string): boolean {
    return this.accepted.has(key);
  }

  /** Stores the vote for good, then sends it; only the latest vote of a key may mark it accepted. */
  async cast(key: string, rating: Vote, extra: RatingExtra): Promise<void> {
    this.votes = { ...this.votes, [key]: rating };
    this.store(this.votes);
    this.accepted.delete(key);
    const serial = (this.sent.get(key) ?? 0) + 1;
    this.sent.set(key, serial);
    this.notify();
    const ok = await this.send(key, rating, extra);
    if (ok && this.sent.get(key) === serial) {
      this.accepted.add(key);
      this.notify();
    }
  }

  private notify() {
    this.listeners.forEach((l) => l());
  }
}
