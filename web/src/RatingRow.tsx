// The helpful / not-helpful row under an analysis. Every row of the page
// shares one vote store, read from local storage once per page life.
import './panels.css';
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';
import type { Lang } from './lang';
import type { RatingStore } from './ratings';
import type { RatingExtra, Vote } from './ratings';

const RatingContext = createContext<RatingStore | null>(null);

export { RatingStore } from './ratings';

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
