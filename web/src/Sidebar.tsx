import type { Lang } from './lang';
import { AvatarDisc } from './AvatarPicker';
import { BrandEye } from './brand';
import { PictureOr } from './match-parts';
import { agentIconUrl } from './game-tables';
import { shellText } from './shell-texts';
import { websiteDomain } from './website';
import { uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import { VIEW_NAMES } from './views';
import type { ViewName } from './views';

export interface SidebarUser {
  firstName?: string;
  userName?: string;
  email?: string;
  /** Its profile is still being read. */
  loading?: boolean;
}

const ICONS: Record<ViewName, string> = {
  dashboard: 'M3 11l9-8 9 8v10h-6v-6H9v6H3z',
  'watch-match': 'M12 2v4M12 18v4M2 12h4M18 12h4M12 8a4 4 0 100 8 4 4 0 000-8z',
  history: 'M4 20V10M10 20V4M16 20v-8M22 20H2',
  progress: 'M3 17l6-6 4 4 8-8M15 7h6v6',
  settings: 'M12 9a3 3 0 100 6 3 3 0 000-6zM4 12h2M18 12h2M12 4v2M12 18v2',
  support: 'M12 2a10 10 0 100 20 10 10 0 000-20zM12 11v6M12 7v1',
  'match-detail': '',
};

function label(lang: Lang, view: ViewName): string {
  if (view === 'progress') return shellText(lang, 'progress');
  if (view === 'support') return shellText(lang, 'support');
  return uiText(lang, (view === 'watch-match' ? 'watchMatch' : view) as TextKey);
}

function Icon({ path }: { path: string }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

/** The name the sidebar shows; empty while the profile may still give a better one than the address. */
export function displayName(lang: Lang, user: SidebarUser): string {
  if (!user.firstName && !user.userName && user.loading) return '';
  return user.firstName || user.userName || user.email?.split('@')[0] || shellText(lang, 'defaultUserName');
}

export function avatarLetter(user: SidebarUser): string {
  if (displayName('en', user) === '') return '';
  const source = user.firstName || user.userName || user.email?.split('@')[0] || '';
  return (source.charAt(0) || 'U').toUpperCase();
}

export function Sidebar(props: {
  lang: Lang;
  view: ViewName;
  user: SidebarUser;
  avatar: string;
  onNavigate: (view: ViewName) => void;
  onOpenWebsite: () => void;
  onToggleAvatarPicker: () => void;
  onSignOut: () => void;
}) {
  const { lang, view, user, avatar } = props;
  const icon = agentIconUrl(avatar);
  return (
    <nav className="sidebar">
      <div className="brand">
        <BrandEye className="brand-eye" />
        <span className="wordmark">ORVEK</span>
        <span className="beta">Beta</span>
      </div>
      <ul className="nav-items">
        {VIEW_NAMES.filter((v) => v !== 'match-detail').map((v) => {
          const active = view === v || (v === 'history' && view === 'match-detail');
          return (
            <li key={v}>
              <button type="button" className={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined} onClick={() => props.onNavigate(v)}>
                <Icon path={ICONS[v]} />
                <span>{label(lang, v)}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <div className="nav-gap" />
      {websiteDomain() && (
        <button type="button" className="website-button" onClick={props.onOpenWebsite}>
          <Icon path="M14 4h6v6M20 4l-9 9M18 14v6H4V6h6" />
          <span>{websiteDomain()}</span>
        </button>
      )}
      <button type="button" className="user-block" onClick={props.onToggleAvatarPicker} aria-label={uiText(lang, 'chooseAvatar')}>
        <span className="avatar">
          {avatar ? <PictureOr src={icon} fallback={<AvatarDisc name={avatar} />} /> : avatarLetter(user)}
        </span>
        <span className="user-text">
          <span className="user-name">{displayName(lang, user) || <span className="name-loading" aria-label={shellText(lang, 'loading')}>…</span>}</span>
          <span className="user-line">{shellText(lang, 'valorantPlayer')}</span>
        </span>
      </button>
      <button type="button" className="sign-out" onClick={props.onSignOut}>
        <Icon path="M9 21H4V3h5M16 17l5-5-5-5M21 12H9" />
        <span>{uiText(lang, 'signOut')}</span>
      </button>
    </nav>
  );
}
