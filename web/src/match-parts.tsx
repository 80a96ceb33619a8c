// Pieces of the match views that several screens show: the result pill, the
// match row, the date line and the load-error block.
import { useState } from 'react';
import type { ReactNode } from 'react';
import { mapSplashUrl } from './game-tables';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import { percentText } from './lang';
import { isDemoMatch, matchRoundCounts } from './match-history';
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

/** "3 games" / "1 game" / "3 maç". */
export function gamesCount(lang: Lang, n: number): string {
  return `${n} ${lang === 'tr' ? 'maç' : n === 1 ? 'game' : 'games'}`;
}

/** A win share as each language writes a percentage: "%60 WR" / "60% WR". */
export function winShare(lang: Lang, share: number): string {
  return `${percentText(lang, share)} WR`;
}

/** A score, or the word for one the record does not have. */
export function scoreText(lang: Lang, score: string): string {
  return score || historyText(lang, 'unknownValue');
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

/** A picture, or the given stand-in when there is none or it fails to load. */
export function PictureOr({ src, className, fallback }: { src: string; className?: string; fallback: ReactNode }) {
  const [failedSrc, setFailedSrc] = useState('');
  if (!src || failedSrc === src) return <>{fallback}</>;
  return <img className={className} src={src} alt="" onError={() => setFailedSrc(src)} />;
}

/** A hue of its own for a name, the same at every start. */
export function nameHue(name: string): number {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) % 360;
  return h;
}

/** Up to two letters for a name: the first of each word, or the first two of one word. */
export function nameInitials(name: string): string {
  const words = name.trim().split(/[\s/_-]+/).filter((w) => w);
  if (words.length === 0) return '?';
  const letters = words.length > 1 ? words.map((w) => Array.from(w)[0]).join('') : Array.from(words[0]).slice(0, 2).join('');
  return letters.slice(0, 2).toLocaleUpperCase('en-US');
}

/** Our own mark for a map: its initials on a tile of its own colour. */
export function MapMark({ map, className }: { map: string; className?: string }) {
  const hue = nameHue(map || '?');
  const id = `map-mark-${hue}`;
  return (
    <svg className={`map-mark ${className ?? ''}`} viewBox="0 0 72 44" preserveAspectRatio="xMidYMid slice" data-map-mark={map || '?'} aria-hidden="true">
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor={`hsl(${hue} 70% 46%)`} />
          <stop offset="1" stopColor={`hsl(${(hue + 50) % 360} 65% 24%)`} />
        </linearGradient>
      </defs>
      <rect width="72" height="44" rx="8" fill={`url(#${id})`} />
      <path d="M-4 34 C14 24 24 40 40 28 S62 14 76 22" fill="none" stroke="#ffffff" strokeOpacity="0.18" strokeWidth="1.5" />
      <path d="M-4 42 C16 32 28 46 44 36 S64 24 76 30" fill="none" stroke="#ffffff" strokeOpacity="0.1" strokeWidth="1.5" />
      <text x="36" y="27" textAnchor="middle" fontSize="16" fontWeight="800" letterSpacing="1.5" fill="#ffffff" fillOpacity="0.92">
        {nameInitials(map || '?')}
      </text>
    </svg>
  );
}

/** A picture that hides itself when it fails to load. */
export function HidingImage({ src, className, alt = '' }: { src: string; className?: string; alt?: string }) {
  if (!src) return null;
  return <img className={className} src={src} alt={alt} onError={(e) => (e.currentTarget.style.display = 'none')} />;
}

/** "12 survived / 5 deaths", only the numbers the record holds; a word where it holds none. */
export function roundFigures(lang: Lang, c: { survived: number; deaths: number; survivalKnown: boolean }): string {
  const deaths = `${c.deaths} ${historyText(lang, c.deaths === 1 ? 'deathWord' : 'deathsWord')}`;
  if (c.survivalKnown) return `${c.survived} ${historyText(lang, 'survivedWord')} / ${deaths}`;
  return c.deaths > 0 ? deaths : historyText(lang, 'roundsUnknown');
}

export function MatchRow({ lang, match, onOpen }: { lang: Lang; match: MatchRecord; onOpen: (m: MatchRecord) => void }) {
  const counts = matchRoundCounts(match);
  const splash = mapSplashUrl(match.map);
  return (
    <button type="button" className="match-row" data-match-id={match.id} onClick={() => onOpen(match)}>
      <PictureOr className="match-row-thumb" src={splash} fallback={<MapMark map={match.map} className="match-row-thumb" />} />
      <span className="match-row-main">
        <span className="match-row-map">{match.map}</span>
        <SampleMark lang={lang} match={match} />
        <span className="match-row-line">{matchLine(lang, match)}</span>
      </span>
      <span className="match-row-rounds">{roundFigures(lang, counts)}</span>
      <span className="match-row-score">{scoreText(lang, match.score)}</span>
      <ResultPill lang={lang} match={match} />
      <span className="match-row-chevron" aria-hidden="true">›</span>
    </button>
  );
}

/** Stands where the matches will be while the first load of the list runs. */
export function MatchesLoading({ lang }: { lang: Lang }) {
  return (
    <p className="matches-loading muted" role="status" aria-busy="true">
      {historyText(lang, 'loadingMatches')}
    </p>
  );
}

/** A number the list does not know yet. */
export const PENDING_VALUE = <span className="value-pending" aria-hidden="true">…</span>;

/** The bar over a list that holds sample matches: they are no real matches and no real analysis. */
export function SampleBar({ lang, matches }: { lang: Lang; matches: readonly MatchRecord[] }) {
  return matches.some(isDemoMatch) ? <div className="sample-bar">{historyText(lang, 'sampleBar')}</div> : null;
}

/** The mark on one sample match, wherever it is shown by itself. */
export function SampleMark({ lang, match }: { lang: Lang; match: MatchRecord }) {
  return isDemoMatch(match) ? <span className="sample-mark">{historyText(lang, 'sampleMark')}</span> : null;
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
