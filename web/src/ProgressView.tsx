// The progress screen: the decision-score trend, the map and agent
// breakdowns and the coach's latest findings.
import { useMemo } from 'react';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import type { MatchList } from './match-list';
import { LoadErrorBlock, MatchesLoading, SampleBar, TrackMatchPrompt, formatMatchDate, gamesCount, winShare } from './match-parts';
import { breakdown, decisionTrend } from './progress-stats';
import { PageHeader } from './PageHeader';
import { shellText } from './shell-texts';
import type { Breakdown } from './progress-stats';
import type { ViewName } from './views';


function BreakdownCard({ lang, title, rows, empty }: { lang: Lang; title: string; rows: Breakdown[]; empty: string }) {
  return (
    <div className="breakdown-card">
      <h2>{title}</h2>
      {rows.length === 0 ? (
        <p className="muted">{empty}</p>
      ) : (
        rows.map((r) => {
          const share = r.known ? Math.round((r.wins / r.known) * 100) : null;
          return (
            <div key={r.name} className="breakdown-row" data-name={r.name}>
              <span className="breakdown-name">{r.name}</span>
              <span className="breakdown-line">
                {gamesCount(lang, r.total)} ·{' '}
                {share === null ? 'WR —' : <span className={share >= 50 ? 'win' : 'loss'}>{winShare(lang, share)}</span>}
                {r.scoreCount ? ` · ${(r.scoreSum / r.scoreCount).toFixed(1)}/10` : ''}
              </span>
              <div className="bar"><span style={{ width: `${share === null ? 4 : Math.max(4, share)}%` }} /></div>
            </div>
          );
        })
      )}
    </div>
  );
}

export function ProgressView({ lang, list, onNavigate }: { lang: Lang; list: MatchList; onNavigate: (view: ViewName) => void }) {
  const { matches, historyError, loadMatches } = list;
  const derived = useMemo(
    () => ({
      points: decisionTrend(matches),
      maps: breakdown(matches, (m) => m.map),
      agents: breakdown(matches, (m) => m.agent),
      findings: matches.filter((m) => m.weakness.trim() !== '').slice(0, 5),
    }),
    [matches],
  );
  let body;
  if (list.loading) body = <MatchesLoading lang={lang} />;
  else if (matches.length === 0 && historyError !== null) body = <LoadErrorBlock lang={lang} onRetry={() => void loadMatches()} />;
  else if (matches.length < 2)
    body = (
      <TrackMatchPrompt lang={lang} className="few-matches" title={historyText(lang, 'fewTitle')} body={historyText(lang, 'fewBody')} onTrack={() => onNavigate('watch-match')} />
    );
  else {
    const { points } = derived;
    const reported = lang === 'tr' ? 'raporlu maç' : points.length === 1 ? 'reported match' : 'reported matches';
    body = (
      <>
        <div className="score-trend">
          <h2>{historyText(lang, 'scoreTrend')}</h2>
          {points.length === 0 ? (
            <p className="muted">{historyText(lang, 'noScores')}</p>
          ) : (
            <>
              <div className="score-bars" style={{ gridTemplateColumns: `repeat(${Math.max(points.length, 5)}, minmax(0, 1fr))` }}>
                {points.map((p) => (
                  <div
                    key={p.id}
                    className="score-bar"
                    data-score={p.score}
                    style={{ height: `${Math.max(6, Math.min(82, (p.score / 10) * 82))}%` }}
                    title={`${p.map || '?'} · ${formatMatchDate(lang, p.date)} · ${p.score}/10`}
                  >
                    <span>{p.score}</span>
                  </div>
                ))}
              </div>
              <div className="score-caption">
                <span>{historyText(lang, 'oldest')}</span>
                <span>
                  {points.length} {reported}
                </span>
                <span>{historyText(lang, 'newest')}</span>
              </div>
            </>
          )}
        </div>
        <div className="breakdowns">
          <BreakdownCard lang={lang} title={historyText(lang, 'mapBreakdown')} rows={derived.maps} empty={historyText(lang, 'noMapInfo')} />
          <BreakdownCard lang={lang} title={historyText(lang, 'agentBreakdown')} rows={derived.agents} empty={historyText(lang, 'noAgentInfo')} />
        </div>
        <div className="findings">
          <h2>{historyText(lang, 'findings')}</h2>
          {derived.findings.length === 0 ? (
            <p className="muted">{historyText(lang, 'noFindings')}</p>
          ) : (
            derived.findings.map((m) => (
              <div key={m.id} className="finding">
                <div className="finding-line">{[m.map, m.agent, formatMatchDate(lang, m.date)].filter((t) => t && t !== 'Unknown').join(' · ')}</div>
                <p>{m.weakness.trim()}</p>
              </div>
            ))
          )}
        </div>
      </>
    );
  }
  return (
    <section className="view progress-view" data-view="progress">
      <SampleBar lang={lang} matches={matches} />
      <PageHeader eyebrow={historyText(lang, 'progressEyebrow')} title={shellText(lang, 'progress')} line={historyText(lang, 'progressLine')} />
      {body}
    </section>
  );
}
