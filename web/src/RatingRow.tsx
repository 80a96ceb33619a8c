// The helpful / not-helpful row under an analysis. Every row of the page
// shares one vote store, read from local storage once per page life.
import './panels.css';
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';
import type { Lang } from './lang';
import { postRating, readRatings, writeRatings } from './ratings';
import type { RatingExtra, Ratings, Vote } from './ratings';

export class RatingStore {
  private votes: Ratings;
  private readonly accepted = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly sent = new Map<string, number>();

  constructor(initial: Ratings = readRatings()) {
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
    writeRatings(this.votes);
    this.accepted.delete(key);
    const serial = (this.sent.get(key) ?? 0) + 1;
    this.sent.set(key, serial);
    this.notify();
    const ok = await postRating(key, rating, extra);
    if (ok && this.sent.get(key) === serial) {
      this.accepted.add(key);
      this.notify();
    }
  }

  private notify() {
    this.listeners.forEach((l) => l());
  }
}

const RatingContext = createContext<RatingStore | null>(null);

export function RatingProvider({ store, children }: { store: RatingStore; children: ReactNode }) {
  return <RatingContext.Provider value={store}>{children}</RatingContext.Provider>;
}

const T = {
  ask: ['Bu analiz işine yaradı mı?', 'Was this analysis useful?'],
  saved: ['Geri bildirimin kaydedildi', 'Your rating is saved'],
  marked: ['Seçimin işaretlendi', 'Your choice is marked'],
  up: ['Faydalı', 'Helpful'],
  down: ['Faydalı değil', 'Not helpful'],
} as const satisfies Record<string, readonly [string, string]>;

const COLOURS: Record<Vote, string> = { up: '#10b981', down: '#ef4444' };

export function RatingRow({ lang, ratingKey, extra }: { lang: Lang; ratingKey: string; extra: RatingExtra }) {
  const store = useContext(RatingContext);
  const t = (key: keyof typeof T) => T[key][lang === 'en' ? 1 : 0];
  const snapshot = useSyncExternalStore(
    store?.subscribe ?? (() => () => {}),
    () => (store ? `${store.vote(ratingKey) ?? ''}|${store.isAccepted(ratingKey)}` : '|false'),
  );
  if (!store) return null;
  const [chosen, acceptedText] = snapshot.split('|');
  const label = !chosen ? t('ask') : acceptedText === 'true' ? t('saved') : t('marked');
  return (
    <div className="rating-row" data-rating-key={ratingKey}>
      <span className="rating-label">{label}</span>
      {(['up', 'down'] as const).map((v) => {
        const colour = COLOURS[v];
        const active = chosen === v;
        return (
          <button
            key={v}
            type="button"
            className={active ? 'rating-button chosen' : 'rating-button'}
            aria-pressed={active}
            aria-label={t(v)}
            title={t(v)}
            style={active ? { color: colour, background: `${colour}21`, borderColor: `${colour}66` } : undefined}
            onClick={(e) => {
              e.stopPropagation();
              void store.cast(ratingKey, v, extra);
            }}
          >
            {v === 'up' ? '👍' : '👎'}
          </button>
        );
      })}
    </div>
  );
}
