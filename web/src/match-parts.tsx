// Pieces of the match views that several screens show: the result pill, the
// match row, the date line and the load-error block.
import { mapSplashUrl } from './game-tables';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import { matchRoundCounts } from './match-history';
import type { MatchRecord } from './match-history';
import { uiText } from './ui-texts';

export function formatMatchDate(lang: Lang, iso: string): string {
  const date = new Date(iso);
  if (!iso || Number.isNaN(date.getTime())) return iso;
  try {
    return date.toLocaleDateString(lang === 'tr' ? 'tr-TR' : 'en-US', { day: 'numeric', month: 'short', year: 'numeric' });
  } catch {
    return iso;
  }
}

export function sideLabel(lang: Lang, side: string): string {
  if (side === 'attack') return historyText(lang, 'attack');
  if (side === 'defense') return historyText(lang, 'defense');
  return '';
}

export function matchLine(lang: Lang, m: MatchRecord): string {
  return [m.agent, sideLabel(lang, m.side), formatMatchDate(lang, m.date)].filter((t) => t).join(' · ');
}

export const resultCode = (won: boolean | null | undefined) => (won === true ? 'w' : won === false ? 'l' : 'n');

export function resultText(lang: Lang, m: MatchRecord): string {
  if (m.won === true) return uiText(lang, 'win');
  if (m.won === false) return uiText(lang, 'loss');
  return m.raw_result_json.result === 'DRAW' ? historyText(lang, 'draw') : historyText(lang, 'noResult');
}

export function ResultPill({ lang, match, icon }: { lang: Lang; match: MatchRecord; icon?: boolean }) {
  const code = resultCode(match.won);
  return (
    <span className={`result-pill pill-${code}`} data-result={code}>
      {icon && code === 'w' ? <span className="pill-icon" aria-hidden="true">✓</span> : null}
      {icon && code === 'l' ? <span className="pill-icon" aria-hidden="true">⊘</span> : null}
      {resultText(lang, match)}
    </span>
  );
}

/** A picture that hides itself when it fails to load. */
export function HidingImage({ src, className, alt = '' }: { src: string; className?: string; alt?: string }) {
  if (!src) return null;
  return <img className={className} src={src} alt={alt} onError={(e) => (e.currentTarget.style.display = 'none')} />;
}

export function MatchRow({ lang, match, onOpen }: { lang: Lang; match: MatchRecord; onOpen: (m: MatchRecord) => void }) {
  const counts = matchRoundCounts(match);
  const splash = mapSplashUrl(match.map);
  return (
    <button type="button" className="match-row" data-match-id={match.id} onClick={() => onOpen(match)}>
      {splash ? <HidingImage className="match-row-thumb" src={splash} /> : <span className="match-row-thumb thumb-gradient" />}
      <span className="match-row-main">
        <span className="match-row-map">{match.map}</span>
        <span className="match-row-line">{matchLine(lang, match)}</span>
      </span>
      <span className="match-row-rounds">
        {counts.survived} / {counts.deaths} {historyText(lang, 'deathsWord')}
      </span>
      <span className="match-row-score">{match.score}</span>
      <ResultPill lang={lang} match={match} />
      <span className="match-row-chevron" aria-hidden="true">›</span>
    </button>
  );
}

export function LoadErrorBlock({ lang, onRetry }: { lang: Lang; onRetry: () => void }) {
  return (
    <div className="history-error" role="alert">
      <h2>{historyText(lang, 'historyLoadFailed')}</h2>
      <p>{historyText(lang, 'historySafe')}</p>
      <button type="button" className="btn" onClick={onRetry}>
        {historyText(lang, 'retry')} ↻
      </button>
    </div>
  );
}

/** A short notice with the button that opens the watch view. */
export function TrackMatchPrompt(props: { lang: Lang; className: string; title: string; body: string; onTrack: () => void }) {
  return (
    <div className={props.className}>
      <h2>{props.title}</h2>
      <p>{props.body}</p>
      <button type="button" className="btn" onClick={props.onTrack}>
        {historyText(props.lang, 'trackMatch')} ›
      </button>
    </div>
  );
}
