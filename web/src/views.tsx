// The views of the main area by name. Views that are not built yet show their
// title only.
import type { Lang } from './lang';
import { shellText } from './shell-texts';
import { uiText } from './ui-texts';

export const VIEW_NAMES = ['dashboard', 'watch-match', 'history', 'progress', 'settings', 'support', 'match-detail'] as const;
export type ViewName = (typeof VIEW_NAMES)[number];

export function isViewName(value: string): value is ViewName {
  return (VIEW_NAMES as readonly string[]).includes(value);
}

function title(lang: Lang, view: ViewName): string {
  switch (view) {
    case 'watch-match':
      return uiText(lang, 'watchMatch');
    case 'match-detail':
      return uiText(lang, 'matchReport');
    case 'progress':
      return shellText(lang, 'progress');
    case 'support':
      return shellText(lang, 'support');
    default:
      return uiText(lang, view);
  }
}

export function ViewArea({ lang, view }: { lang: Lang; view: string }) {
  const shown: ViewName = isViewName(view) ? view : 'dashboard';
  return (
    <section className="view" data-view={shown}>
      <h1 className="view-title">{title(lang, shown)}</h1>
    </section>
  );
}
