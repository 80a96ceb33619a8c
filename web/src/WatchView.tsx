// The watch view ("watch-match"): the start layout before and after a watch,
// the live layout while the back end watches, and the report card.
import './watch-view.css';
import { AskCoachPanel } from './AskCoachPanel';
import { ClientLocaleWarning } from './ClientLocaleWarning';
import { CoachCardGuide } from './CoachCardGuide';
import { FeedbackCard } from './FeedbackCard';
import { agentIconUrl, mapSplashUrl, weaponIconUrl } from './game-tables';
import type { Lang } from './lang';
import { reportContext, textOf } from './match-history';
import type { Json, MatchRecord } from './match-history';
import { HidingImage, PictureOr, ResultPill, scoreText, sideLabel } from './match-parts';
import { EyeEmblem } from './brand';
import { RatingRow } from './RatingRow';
import { liveReportKey, liveRoundKey } from './ratings';
import { formatText, uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import { compactScore, emptyStateKind, isWatchingPhase, listForm, markerCounts, orderedNotices, reportHasContent } from './watch-mirror';
import type { EmptyStateKind, WatchMirror } from './watch-mirror';
import type { WatchSession } from './watch-session';
import { watchText } from './watch-texts';
import type { WatchTextKey } from './watch-texts';

const VANDAL_ID = '9c82e19d-4575-0200-1a81-3eacf00cf872';
const STEP_AGENT = 'Jett';

export interface WatchViewProps {
  lang: Lang;
  coachLang: Lang;
  watch: WatchSession;
  lastToken: () => string | null;
  openPreview: () => void;
  /** The saved record of the watched match, once the match list holds it. */
  savedMatch: MatchRecord | null;
}

const STOPPED_TEXT: Record<Exclude<EmptyStateKind, 'result'>, TextKey> = {
  report_pending: 'statusStoppedReportPending',
  report_failed: 'statusStoppedReportFailed',
  report_queued: 'statusStoppedReportQueued',
  report_saved: 'statusStoppedReportSaved',
  no_round: 'statusStoppedNoRound',
  no_match: 'statusStoppedNoMatch',
};

const BAND_NOTE: Record<string, TextKey> = {
  pending: 'reportNotePending',
  failed: 'reportNoteFailed',
  saved: 'reportNoteSaved',
  failed_queued: 'reportNoteQueued',
};

// Our own icons for the steps, shown where no picture of the game is at hand.
function StepIcon({ kind }: { kind: 'play' | 'analyze' }) {
  return (
    <svg className={`step-icon step-icon-${kind}`} viewBox="0 0 32 32" width="32" height="32" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {kind === 'play' ? (
        <>
          <rect x="3" y="7" width="26" height="18" rx="4" />
          <path d="M13 12 L20 16 L13 20 Z" fill="currentColor" />
        </>
      ) : (
        <>
          <path d="M4 26 H28" />
          <path d="M7 22 L12 15 L17 18 L24 8" />
          <path d="M24 8 L24 13 M24 8 L19 8" />
          <circle cx="12" cy="15" r="1.5" fill="currentColor" />
          <circle cx="17" cy="18" r="1.5" fill="currentColor" />
        </>
      )}
    </svg>
  );
}

function RoundTiles({ lang, rounds }: { lang: Lang; rounds: readonly { round: number; won?: boolean | null }[] }) {
  if (rounds.length === 0) return null;
  return (
    <div className="round-history">
      <div className="round-history-title">{uiText(lang, 'roundHistory')}</div>
      <div className="round-tiles">
        {rounds.map((r, i) => (
          <span key={i} className={`round-tile ${r.won === true ? 'tile-won' : r.won === false ? 'tile-lost' : 'tile-unknown'}`}>
            {r.round}
          </span>
        ))}
      </div>
    </div>
  );
}

function OutcomeBox({ lang, m, saved }: { lang: Lang; m: WatchMirror; saved: MatchRecord | null }) {
  // Once the service has saved the match, the view shows that record, the
  // one History and the match detail show: the three can never disagree.
  if (saved) {
    return (
      <div className="watch-outcome outcome-green" data-record="saved">
        <p>
          {uiText(lang, 'statusFinished')} — {uiText(lang, 'score')}: <strong>{scoreText(lang, saved.score)}</strong> <ResultPill lang={lang} match={saved} />
        </p>
        <RoundTiles lang={lang} rounds={saved.rounds} />
      </div>
    );
  }
  const kind = emptyStateKind(m);
  if (kind !== 'result') return <div className="watch-outcome outcome-amber">{uiText(lang, STOPPED_TEXT[kind])}</div>;
  // The rounds stay in view after the match: they are what the score was made of.
  return (
    <div className="watch-outcome outcome-green" data-record="live">
      <p>
        {uiText(lang, 'statusFinished')} — {uiText(lang, 'score')}: <strong>{compactScore(m.score)}</strong>
      </p>
      {!m.report && m.reportBand ? <p>{uiText(lang, BAND_NOTE[m.reportBand])}</p> : null}
      <RoundTiles lang={lang} rounds={m.rounds} />
    </div>
  );
}

function ReportCard({ lang, coachLang, lastToken, m, report }: { lang: Lang; coachLang: Lang; lastToken: () => string | null; m: WatchMirror; report: Json }) {
  const rows: [TextKey, string, string][] = [
    ['overallSummary', textOf(report.summary), 'row-cyan'],
    ['mainMistake', textOf(report.mistake), 'row-red'],
    ['enemyTendencies', textOf(report.tendencies), 'row-amber'],
    ['suggestedAdjustment', textOf(report.adjustment), 'row-green'],
  ];
  const context = reportContext(m, report);
  return (
    <section className="watch-report">
      <h2>{uiText(lang, 'matchReport')}</h2>
      {rows
        .filter(([, text]) => text !== '')
        .map(([label, text, tone]) => (
          <div key={label} className={`report-row ${tone}`}>
            <div className="report-label">{uiText(lang, label)}</div>
            <p>{text}</p>
          </div>
        ))}
      <RatingRow lang={lang} ratingKey={liveReportKey(m.map, m.score)} extra={{ scope: 'report', map: m.map, agent: m.agent }} />
      <AskCoachPanel key={`${m.map}|${m.score}`} lang={lang} coachLang={coachLang} lastToken={lastToken} kind="report" context={context} />
    </section>
  );
}

function StartLayout({ lang, coachLang, watch, lastToken, openPreview, savedMatch }: WatchViewProps) {
  const m = watch.mirror;
  const w = (key: WatchTextKey) => watchText(lang, key);
  const chips: TextKey[] = ['watchMap', 'watchAgent', 'watchSide', 'watchTeamComp', 'watchEnemyComp', 'watchRoundResults', 'watchDeaths'];
  const steps = [
    { n: '01', picture: <EyeEmblem size={32} />, title: w('step1Title'), body: w('step1Body') },
    { n: '02', picture: <PictureOr src={weaponIconUrl(VANDAL_ID)} className="step-picture" fallback={<StepIcon kind="play" />} />, title: w('step2Title'), body: w('step2Body') },
    { n: '03', picture: <PictureOr src={agentIconUrl(STEP_AGENT)} className="step-picture" fallback={<StepIcon kind="analyze" />} />, title: w('step3Title'), body: w('step3Body') },
  ];
  return (
    <section className="view watch-start" data-view="watch-match" data-layout="start">
      <div className="coach-ready">
        <span className="pulse-dot" />
        {w('coachReady')}
      </div>
      <h1 className="watch-heading">{w('startHeading')}</h1>
      <p className="view-line">{uiText(lang, 'watchOneSetting')}</p>
      <ClientLocaleWarning lang={lang} />
      {m.status === 'finished' ? <OutcomeBox lang={lang} m={m} saved={savedMatch} /> : null}
      <ol className="watch-steps">
        {steps.map((s) => (
          <li key={s.n} className="watch-step">
            <span className="step-number">{s.n}</span>
            <span className="step-emblem">{s.picture}</span>
            <strong>{s.title}</strong>
            <span className="muted">{s.body}</span>
          </li>
        ))}
      </ol>
      <h2 className="watch-subheading">{w('autoDetected')}</h2>
      <div className="watch-chips">
        {chips.map((key) => (
          <span key={key} className="chip chip-tick">
            ✓ {uiText(lang, key)}
          </span>
        ))}
      </div>
      <h2 className="watch-subheading">{w('howToSee')}</h2>
      <CoachCardGuide lang={lang} widget={watch.widget} readWidgetStatus={watch.readWidgetStatus} fixDisplayMode={() => void watch.fixDisplayMode()} openPreview={openPreview} />
      {watch.displayExclusive ? (
        <button type="button" className="exclusive-fix" onClick={() => void watch.fixDisplayMode()}>
          {w('exclusiveFix')}
        </button>
      ) : null}
      {m.status === 'finished' && reportHasContent(m.report) ? <ReportCard lang={lang} coachLang={coachLang} lastToken={lastToken} m={m} report={m.report} /> : null}
      <button type="button" className={`watch-start-button${watch.stopping ? ' is-busy' : ''}`} onClick={() => void watch.start()}>
        {uiText(lang, 'startWatching')}
      </button>
      <p className="muted watch-hint">{uiText(lang, 'keepOpenHint')}</p>
    </section>
  );
}

function Checklist({ lang, m }: { lang: Lang; m: WatchMirror }) {
  const known = [m.map, m.agent].filter((t) => t);
  const matchDone = m.map !== '' || m.matchSeen;
  const items: { id: string; text: string; done: boolean }[] = [
    { id: 'watching', text: uiText(lang, 'waitChkWatching'), done: true },
    { id: 'valorant', text: uiText(lang, 'waitChkValorant'), done: m.backendStatus === 'detected' || m.backendStatus === 'watching' },
    { id: 'match', text: uiText(lang, 'waitChkMatch') + (matchDone && known.length > 0 ? ` · ${known.join(' · ')}` : ''), done: matchDone },
    { id: 'firstCard', text: uiText(lang, 'waitChkFirstCard'), done: false },
  ];
  return (
    <div className="wait-checklist">
      <ul>
        {items.map((item) => (
          <li key={item.id} data-item={item.id} className={item.done ? 'chk-done' : 'chk-open'}>
            <span className="chk-mark">{item.done ? '✓' : '○'}</span> {item.text}
          </li>
        ))}
      </ul>
      <p className="muted">{uiText(lang, 'waitChkHint')}</p>
    </div>
  );
}

function LiveLayout({ lang, watch }: WatchViewProps) {
  const m = watch.mirror;
  const active = m.status === 'active';
  const hasContent = m.map !== '' || m.rounds.length > 0 || m.feedbacks.length > 0;
  const splash = mapSplashUrl(m.map);
  const latest = m.feedbacks[m.feedbacks.length - 1];
  const analyzing = markerCounts(m.analyzing, Date.now()) ? m.analyzing : null;
  let card = null;
  if (latest) {
    const death = latest.feedbackData.deathAnalysis || latest.text;
    const bullets = listForm(latest.feedbackData.enemyPatterns);
    const plan = latest.feedbackData.nextRoundPlan;
    const round = latest.round || m.rounds.length;
    const empty = latest.noAnalysis || (!death.trim() && bullets.length === 0 && !plan.trim());
    card = (
      <div className="live-card">
        <FeedbackCard lang={lang} round={round} won={latest.won} score={latest.score || m.score} death={death} bullets={bullets} plan={plan} />
        {empty ? (
          <p className="muted">{uiText(lang, 'roundDiedNoAnalysis')}</p>
        ) : (
          <RatingRow lang={lang} ratingKey={liveRoundKey(m.map, round)} extra={{ scope: 'round', round, map: m.map, agent: m.agent }} />
        )}
      </div>
    );
  }
  return (
    <section className="view watch-live" data-view="watch-match" data-layout="live" data-status={m.status}>
      <div className="live-panel">
        {splash ? <HidingImage src={splash} className="live-splash" /> : null}
        <div className={`live-bar ${active ? 'bar-active' : 'bar-waiting'}`} />
        <header className="live-header">
          <span className={`pulse-dot ${active ? 'dot-active' : 'dot-waiting'}`} />
          <span className={active ? 'live-word-active' : 'live-word-waiting'}>{uiText(lang, 'watching')}</span>
          <span className="live-backend">{uiText(lang, m.backendStatus === 'waiting' || m.backendStatus === null ? 'statusWaiting' : 'statusDetected')}</span>
        </header>
        {orderedNotices(m.watchNotices).map((n) => (
          <p key={n.code} className={`watch-notice ${n.severity === 'info' ? 'notice-info' : 'notice-warn'}`} data-code={n.code}>
            {n.message}
          </p>
        ))}
        <ClientLocaleWarning lang={lang} />
        {active && hasContent ? (
          <div className="live-facts">
            <div className="live-map">
              {m.map || '...'} — {sideLabel(lang, m.side) || '—'}
            </div>
            <div className="live-score">{compactScore(m.score)}</div>
            {m.agent ? (
              <div className="live-agent">
                <HidingImage src={agentIconUrl(m.agent)} className="live-agent-icon" />
                {m.agent}
              </div>
            ) : null}
          </div>
        ) : null}
        {analyzing ? <p className="analyzing-line">{formatText(uiText(lang, 'analyzingRound'), { n: analyzing.round })}</p> : null}
        {m.rounds.length === 0 && m.feedbacks.length === 0 ? (
          m.hydratedRoundCount ? (
            <p className="resync-note">{uiText(lang, 'panelResyncNote')}</p>
          ) : (
            <Checklist lang={lang} m={m} />
          )
        ) : null}
        <RoundTiles lang={lang} rounds={m.rounds} />
        {card}
        <div className="live-buttons">
          <button type="button" className={`stop-button${watch.stopping ? ' is-busy' : ''}`} onClick={() => void watch.stop()}>
            {uiText(lang, 'stopWatching')}
          </button>
          <button type="button" className={`report-button${watch.reportInProgress ? ' is-dim' : ''}`} onClick={() => void watch.generateReport()}>
            {uiText(lang, watch.reportInProgress ? 'generatingReport' : 'generateReport')}
          </button>
        </div>
        <p className="muted watch-hint">{uiText(lang, 'keepOpenHint')}</p>
      </div>
    </section>
  );
}

export function WatchView(props: WatchViewProps) {
  return isWatchingPhase(props.watch.mirror.status) ? <LiveLayout {...props} /> : <StartLayout {...props} />;
}
