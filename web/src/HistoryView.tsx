// The history screen: every match, newest first, beside its statistics.
import { useEffect } from 'react';
import { historyText } from './history-texts';
import type { Lang } from './lang';
import { percentText } from './lang';
import { bestAgent, mostPlayedMap } from './match-history';
import type { MatchRecord } from './match-history';
import type { MatchList } from './match-list';
import { LoadErrorBlock, MatchRow, MatchesLoading, SampleBar, TrackMatchPrompt, gamesCount, resultCode, winShare } from './match-parts';
import { PageHeader } from './PageHeader';
import { uiText } from './ui-texts';
import type { ViewName } from './views';

const BLOCK_TIP = { w: 'winTip', l: 'lossTip', n: 'noResult' } as const;

function HistoryStats({ lang, matches }: { lang: Lang; matches: readonly MatchRecord[] }) {
  const wins = matches.filter((m) => m.won === true).length;
  const losses = matches.filter((m) => m.won === false).length;
  const rate = wins + losses ? Math.round((wins / (wins + losses)) * 100) : 0;
  const last5 = matches.slice(0, 5).reverse();
  const map = mostPlayedMap(matches);
  const agent = bestAgent(matches);
  return (
    <aside className="history-stats">
      <div className="stat-card" data-stat="win-rate">
        <div className="stat-label">{historyText(lang, 'winRate')}</div>
        <div className="stat-value">{wins + losses ? percentText(lang, rate) : '—'}</div>
        <div className="stat-sub">
          {wins} {historyText(lang, 'winsWord')} · {losses} {historyText(lang, 'lossesWord')}
        </div>
      </div>
      <div className="stat-card" data-stat="last-5">
        <div className="stat-label">{historyText(lang, 'last5')}</div>
        <div className="last5-blocks">
          {last5.map((m) => {
            const code = resultCode(m.won);
            return <span key={m.id} className={`last5-block block-${code}`} data-result={code} title={historyText(lang, BLOCK_TIP[code])} />;
          })}
        </div>
        <div className="last5-caption">
          <span>{historyText(lang, 'oldest')}</span>
          <span>{historyText(lang, 'newest')}</span>
        </div>
      </div>
      <div className="stat-card" data-stat="most-played">
        <div className="stat-label">{historyText(lang, 'mostPlayed')}</div>
        <div className="stat-value">{map ? `${map.map} ${gamesCount(lang, map.count)}` : '—'}</div>
      </div>
      <div className="stat-card" data-stat="best-agent">
        <div className="stat-label">{historyText(lang, 'bestAgent')}</div>
        <div className="stat-value">{agent ? `${agent.agent} ${winShare(lang, agent.share)}` : '—'}</div>
      </div>
    </aside>
  );
}

export function HistoryView({ lang, list, onNavigate }: { lang: Lang; list: MatchList; onNavigate: (view: ViewName) => void }) {
  const { matches, historyError, loadMatches, select } = list;
  // Every visit reloads: a report saved meanwhile shows up without a restart.
  useEffect(() => {
    void loadMatches();
  }, [loadMatches]);
  const open = (m: MatchRecord) => {
    select(m);
    onNavigate('match-detail');
  };
  let body;
  if (list.loading) {
    body = <MatchesLoading lang={lang} />;
  } else if (matches.length === 0 && historyError !== null) {
    body = <LoadErrorBlock lang={lang} onRetry={() => void loadMatches()} />;
  } else if (matches.length === 0) {
    body = (
      <TrackMatchPrompt lang={lang} className="history-empty" title={uiText(lang, 'noMatches')} body={historyText(lang, 'firstMatch')} onTrack={() => onNavigate('watch-match')} />
    );
  } else {
    body = (
      <div className="history-grid">
        <div className="match-rows">
          {matches.map((m) => (
            <MatchRow key={m.id} lang={lang} match={m} onOpen={open} />
          ))}
        </div>
        <HistoryStats lang={lang} matches={matches} />
      </div>
    );
  }
  return (
    <section className="view history-view" data-view="history">
      <SampleBar lang={lang} matches={matches} />
      <PageHeader eyebrow={historyText(lang, 'historyEyebrow')} title={uiText(lang, 'history')} line={historyText(lang, 'historyLine')} />
      {body}
    </section>
  );
}
