// One match: its header, teams, round strip, the report cards, the per-round
// breakdown and the places of its deaths.
import { useEffect, useRef } from 'react';
import { mapSplashUrl } from './game-tables';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import { AskCoachPanel } from './AskCoachPanel';
import { enemyItems, reportAskContext, reportTexts, roundAskContext, roundOutcome } from './match-history';
import type { HistoryRound, MatchRecord, RoundOutcome } from './match-history';
import { HidingImage, MapMark, PictureOr, ResultPill, SampleBar, SampleMark, matchLine, resultCode, scoreText } from './match-parts';
import { RatingRow } from './RatingRow';
import { reportKey, roundKey } from './ratings';
import { uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import type { ViewName } from './views';

const OUTCOME_TEXT: Record<Exclude<RoundOutcome, 'survived'>, TextKey> = {
  possible_death: 'roundPossibleDeath',
  died_no_analysis: 'roundDeathNoCard',
  no_death_signal: 'roundNoDeathSignal',
  unknown: 'roundNoCoachNote',
};

function RoundCard({ lang, match, round, ask }: { lang: Lang; match: MatchRecord; round: HistoryRound; ask?: AskSource }) {
  const death = round.feedbackData ? round.feedbackData.deathAnalysis : round.feedback;
  const enemy = enemyItems(round.feedbackData?.enemyPatterns);
  const plan = round.feedbackData?.nextRoundPlan ?? '';
  const code = resultCode(round.won);
  const result = historyText(lang, code === 'w' ? 'roundWin' : code === 'l' ? 'roundLoss' : 'roundUnknown');
  const outcome = roundOutcome(round);
  return (
    <article className={`round-card round-${code}`} data-round={round.round}>
      {/* A round without a score of its own shows none: the match's final
          score is no round's score. */}
      <div className="round-card-head">{[`R${round.round}`, result, round.score].filter((t) => t).join(' · ')}</div>
      {death || enemy.length > 0 || plan ? (
        <div className="round-analysis">
          {death ? (
            <>
              <div className="round-label">{historyText(lang, 'deathCause')}</div>
              <p className="round-death">{death}</p>
            </>
          ) : null}
          {enemy.length > 0 ? (
            <>
              <div className="round-label">{historyText(lang, 'enemyRead')}</div>
              <ul className="round-enemy">
                {enemy.slice(0, 4).map((item, i) => (
                  <li key={i}>› {item}</li>
                ))}
              </ul>
            </>
          ) : null}
          {plan ? (
            <>
              <div className="round-label">{historyText(lang, 'nextRound')}</div>
              <p className="round-plan">{plan}</p>
            </>
          ) : null}
          <RatingRow lang={lang} ratingKey={roundKey(match.id, round.round)} extra={{ scope: 'round', matchId: match.id, round: round.round, map: match.map, agent: match.agent }} />
          {ask ? <AskCoachPanel lang={lang} coachLang={ask.coachLang} lastToken={ask.lastToken} kind="round" context={roundAskContext(match, round)} compact /> : null}
        </div>
      ) : outcome === 'survived' ? (
        <p className="round-outcome" data-outcome={outcome}>
          <span aria-hidden="true">✓ </span>
          {/* Only a won round is clean: a lost one had something to fix, just no note about it. */}
          {historyText(lang, round.won === true ? 'survivedClean' : round.won === false ? 'survivedLost' : 'survivedNoNote')}
        </p>
      ) : (
        <p className="round-outcome" data-outcome={outcome}>
          <span className={`outcome-dot dot-${outcome}`} aria-hidden="true" />
          {uiText(lang, OUTCOME_TEXT[outcome])}
        </p>
      )}
    </article>
  );
}

const REPORT_CARDS = [
  { key: 'summary', title: (l: Lang) => uiText(l, 'overallSummary'), tone: 'cyan' },
  { key: 'mistake', title: (l: Lang) => uiText(l, 'mainMistake'), tone: 'red' },
  { key: 'tendencies', title: (l: Lang) => uiText(l, 'enemyTendencies'), tone: 'amber' },
  { key: 'adjustment', title: (l: Lang) => uiText(l, 'suggestedAdjustment'), tone: 'green' },
  { key: 'bestRound', title: (l: Lang) => historyText(l, 'bestRound'), tone: 'blue' },
  { key: 'decisionScore', title: (l: Lang) => historyText(l, 'decisionScore'), tone: 'violet' },
] as const;

/** Where the ask-coach panel gets its coaching language and token from. */
export interface AskSource {
  coachLang: Lang;
  lastToken: () => string | null;
}

export function MatchDetailView({ lang, match, onNavigate, ask }: { lang: Lang; match: MatchRecord | null; onNavigate: (view: ViewName) => void; ask?: AskSource }) {
  // The row that opened the match is gone with the list: the focus moves to
  // the match's heading, so a keyboard player goes on from here, not from the
  // top of the page.
  const heading = useRef<HTMLHeadingElement>(null);
  const matchId = match?.id;
  useEffect(() => heading.current?.focus({ preventScroll: true }), [matchId]);
  if (!match) {
    return (
      <section className="view match-detail" data-view="match-detail">
        <button type="button" className="btn" onClick={() => onNavigate('history')}>
          {uiText(lang, 'back')}
        </button>
      </section>
    );
  }
  const report = reportTexts(match);
  const splash = mapSplashUrl(match.map);
  return (
    <section className="view match-detail" data-view="match-detail">
      <SampleBar lang={lang} matches={[match]} />
      <div className="detail-backdrop" aria-hidden="true">
        <HidingImage src={splash} />
      </div>
      <header className={`detail-header result-${resultCode(match.won)}`}>
        <div className="detail-badges">
          <span className="badge">{historyText(lang, 'aiReport')}</span>
          <SampleMark lang={lang} match={match} />
        </div>
        <PictureOr className="detail-thumb" src={splash} fallback={<MapMark map={match.map} className="detail-thumb" />} />
        <h1 className="detail-map" ref={heading} tabIndex={-1}>
          {match.map || historyText(lang, 'unknownMap')}
        </h1>
        <div className="detail-line">{matchLine(lang, match)}</div>
        <div className="detail-score">{scoreText(lang, match.score)}</div>
        <ResultPill lang={lang} match={match} icon />
      </header>
      {match.teamComp.length > 0 || match.enemyComp.length > 0 ? (
        <div className="detail-teams">
          <div>
            <h3>{uiText(lang, 'watchTeamComp')}</h3>
            {match.teamComp.map((a, i) => (
              <span key={i} className="chip chip-blue">{a}</span>
            ))}
          </div>
          <div>
            <h3>{uiText(lang, 'watchEnemyComp')}</h3>
            {match.enemyComp.map((a, i) => (
              <span key={i} className="chip chip-red">{a}</span>
            ))}
          </div>
        </div>
      ) : null}
      {match.rounds.length > 0 ? (
        <div className="round-strip">
          {match.rounds.map((r, i) => (
            <span key={i} className={`round-square sq-${resultCode(r.won)}`} data-result={resultCode(r.won)}>
              {r.round}
            </span>
          ))}
        </div>
      ) : null}
      {report.hasReport ? (
        <>
          <h2>{uiText(lang, 'matchReport')}</h2>
          <div className="report-grid">
            {REPORT_CARDS.filter((c) => report[c.key]).map((c) => (
              <article key={c.key} className={`report-card tone-${c.tone}`} data-card={c.key}>
                <span className="badge">AI</span>
                <h3>{c.title(lang)}</h3>
                <p>{report[c.key]}</p>
              </article>
            ))}
          </div>
          <RatingRow lang={lang} ratingKey={reportKey(match.id)} extra={{ scope: 'report', matchId: match.id, map: match.map, agent: match.agent }} />
          {ask ? <AskCoachPanel key={match.id} lang={lang} coachLang={ask.coachLang} lastToken={ask.lastToken} kind="report" context={reportAskContext(match)} /> : null}
        </>
      ) : null}
      <h2>{uiText(lang, 'roundBreakdown')}</h2>
      {match.rounds.length === 0 ? (
        <p className="muted">{uiText(lang, 'noData')}</p>
      ) : (
        <div className="round-cards">
          {match.rounds.map((r, i) => (
            <RoundCard key={i} lang={lang} match={match} round={r} ask={ask} />
          ))}
        </div>
      )}
      {match.deaths.length > 0 ? (
        <>
          <h2>{uiText(lang, 'watchDeaths')}</h2>
          <div className="death-chips">
            {match.deaths.map((d, i) => (
              <span key={i} className="chip chip-red">
                R{d.round} {d.location}
              </span>
            ))}
          </div>
        </>
      ) : null}
    </section>
  );
}
