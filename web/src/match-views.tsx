// The screens that read the match list, for the main area to show by name.
import './match-views.css';
import type { ReactNode } from 'react';
import { DashboardView } from './DashboardView';
import { HistoryView } from './HistoryView';
import { MatchDetailView } from './MatchDetailView';
import type { Lang } from './lang';
import type { MatchList } from './match-list';
import { ProgressView } from './ProgressView';
import type { GreetingSource } from './progress-stats';
import type { ViewName } from './views';
import type { AskSource } from './MatchDetailView';

/** The screen of `view` when it is one of the match screens, else null. */
export function matchView(lang: Lang, view: string, list: MatchList, onNavigate: (view: ViewName) => void, greeting: GreetingSource, ask?: AskSource): ReactNode | null {
  if (view === 'dashboard') return <DashboardView key={view} lang={lang} list={list} greeting={greeting} onNavigate={onNavigate} />;
  if (view === 'progress') return <ProgressView key={view} lang={lang} list={list} onNavigate={onNavigate} />;
  if (view === 'history') return <HistoryView key={view} lang={lang} list={list} onNavigate={onNavigate} />;
  if (view === 'match-detail') return <MatchDetailView key={view} lang={lang} match={list.selected} onNavigate={onNavigate} ask={ask} />;
  return null;
}
