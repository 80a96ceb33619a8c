// The home screen: greeting, the four statistics, the newest matches, the
// coach's insight and the most played map and best agent.
import { useMemo } from 'react';
import { BrandEye } from './brand';
import { CountUp } from './CountUp';
import { agentPortraitUrl } from './game-tables';
import { withLocative } from './game-tables';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import { bestAgent, mostPlayedMap, roundCounts } from './match-history';
import type { MatchRecord } from './match-history';
import type { MatchList } from './match-list';
import { HidingImage, LoadErrorBlock, MatchRow, MatchesLoading, PENDING_VALUE, SampleBar, gamesCount, winShare } from './match-parts';
import { greetingName, insight, problemArea, winRate, winRateTrend } from './progress-stats';
import type { GreetingSource } from './progress-stats';
import { uiText } from './ui-texts';
import type { ViewName } from './views';

const ARROW = { up: '▲', down: '▼', same: '►' } as const;

/** A counted-up percentage with its sign where the language writes it. */
function Percent({ lang, value }: { lang: Lang; value: number }) {
  return lang === 'tr' ? <CountUp value={value} prefix="%" /> : <CountUp value={value} suffix="%" />;
}

function confidence(lang: Lang, n: number): string {
  return historyText(lang, n >= 5 ? 'highConf' : n >= 2 ? 'medConf' : 'lowConf');
}

export function DashboardView(props: { lang: Lang; list: MatchList; greeting: GreetingSource; onNavigate: (view: ViewName) => void }) {
  const { lang, list, onNavigate } = props;
  const { matches, historyError, loadMatches, select } = list;
  const stats = useMemo(() => {
    return {
      rate: winRate(matches),
      trend: winRateTrend(matches),
      rounds: roundCounts(matches),
      problem: problemArea(lang, matches),
      map: mostPlayedMap(matches),
      agent: bestAgent(matches),
    };
  }, [lang, matches]);
  const note = useMemo(() => insight(lang, matches), [lang, matches]);
  const newestAgent = matches[0]?.agent ?? '';
  const portrait = agentPortraitUrl(newestAgent) || agentPortraitUrl('Jett');
  const open = (m: MatchRecord) => {
    select(m);
    onNavigate('match-detail');
  };
  const recent = matches.slice(0, 12);
  const { rate, rounds } = stats;
  // Until the first load ends the list is unknown, not empty: no zero record.
  const loading = list.loading;
  const name = greetingName(props.greeting);

  let body;
  if (loading) body = <MatchesLoading lang={lang} />;
  else if (matches.length < 2) body = <p className="insight-body"><em>{uiText(lang, 'noDataInsight')}</em></p>;
  else if (stats.problem)
    body = (
      <p className="insight-body">
        <strong>{stats.problem.what}</strong> — {stats.problem.why} {stats.problem.consequence}
      </p>
    );
  else
    body = (
      <p className="insight-body">
        {note.topPlace ? (
          <>
            {lang === 'tr' ? withLocative(note.topPlace.place) : note.topPlace.place} {note.topPlace.count} <strong>{historyText(lang, 'diedTimes')}</strong> —{' '}
          </>
        ) : null}
        {note.text}
      </p>
    );

  return (
    <section className="view dashboard-view" data-view="dashboard">
      <SampleBar lang={lang} matches={matches} />
      <header className="hero">
        <BrandEye className="hero-eye" />
        <div className="eyebrow">
          {historyText(lang, 'commandCenter')}
          {newestAgent ? ` · ${newestAgent}` : ''}
        </div>
        <div className="hero-welcome">{uiText(lang, 'welcome')},</div>
        <h1 className="view-title hero-name">{name || PENDING_VALUE}</h1>
        <p className="view-line">{historyText(lang, 'heroLine')}</p>
        <HidingImage className="hero-portrait" src={portrait} alt={newestAgent || historyText(lang, 'agentAlt')} />
      </header>
      <div className="stat-cards">
        <div className="stat-card" data-stat="win-rate">
          <div className="stat-label">{historyText(lang, 'winRate')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : rate.known === 0 ? '—' : <Percent lang={lang} value={rate.rate} />}</div>
          {loading ? null : (
            <div className={`stat-sub trend-${stats.trend}`}>
              <span className="trend-arrow" data-trend={stats.trend}>{ARROW[stats.trend]}</span> {rate.wins}/{rate.known} {historyText(lang, 'winsWord')}
            </div>
          )}
        </div>
        <div className="stat-card" data-stat="total">
          <div className="stat-label">{historyText(lang, 'totalMatches')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : <CountUp value={matches.length} />}</div>
          <div className="stat-sub">{historyText(lang, 'analyzed')}</div>
        </div>
        <div className="stat-card highlight" data-stat="deaths-per-round">
          <div className="stat-label">{historyText(lang, 'deathsPerRound')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : rounds.deathsPerRound === null ? '—' : <CountUp value={rounds.deathsPerRound} decimals={2} />}</div>
          {loading ? null : <div className="stat-sub">{rounds.died} / {rounds.known} {historyText(lang, 'roundsWithDeath')}</div>}
        </div>
        <div className="stat-card" data-stat="survival">
          <div className="stat-label">{historyText(lang, 'survival')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : rounds.known === 0 ? '—' : <Percent lang={lang} value={rounds.survivalRate} />}</div>
          {loading ? null : <div className="stat-sub">{rounds.survived} / {rounds.known} {historyText(lang, 'roundsWord')}</div>}
        </div>
      </div>
      <div className="recent-matches">
        <h2>
          {uiText(lang, 'recentMatches')} {loading ? null : <span className="count">{recent.length} {historyText(lang, 'matchesWord')}</span>}
        </h2>
        {loading ? (
          <MatchesLoading lang={lang} />
        ) : matches.length === 0 && historyError !== null ? (
          <LoadErrorBlock lang={lang} onRetry={() => void loadMatches()} />
        ) : matches.length === 0 ? (
          <p className="muted">{uiText(lang, 'noMatches')}</p>
        ) : (
          recent.map((m) => <MatchRow key={m.id} lang={lang} match={m} onOpen={open} />)
        )}
      </div>
      <article className="insight-card">
        <BrandEye className="insight-eye" />
        <span className="insight-title">{historyText(lang, 'aiInsight')}</span>
        {loading ? null : <span className="insight-conf">{confidence(lang, matches.length)}</span>}
        {body}
        <button type="button" className="btn" onClick={() => onNavigate('history')}>
          {historyText(lang, 'detailedAnalysis')} ›
        </button>
      </article>
      <div className="mini-card">
        <div data-stat="most-played">
          <div className="stat-label">{historyText(lang, 'mostPlayed')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : stats.map ? stats.map.map : '—'}</div>
          <div className="stat-sub">{loading ? null : stats.map ? gamesCount(lang, stats.map.count) : '—'}</div>
          <div className="bar"><span style={{ width: stats.map ? '100%' : '0%' }} /></div>
        </div>
        <div data-stat="best-agent">
          <div className="stat-label">{historyText(lang, 'bestAgent')}</div>
          <div className="stat-value">{loading ? PENDING_VALUE : stats.agent ? stats.agent.agent : '—'}</div>
          <div className="stat-sub win">{loading ? null : stats.agent ? winShare(lang, stats.agent.share) : '—'}</div>
          <div className="bar"><span style={{ width: `${stats.agent?.share ?? 0}%` }} /></div>
        </div>
      </div>
    </section>
  );
}
