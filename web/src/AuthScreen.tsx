import type { Lang } from './lang';
import { uiText } from './ui-texts';

/** The sign-in card's frame with its TR/EN switch. */
export function AuthScreen({ lang, onToggleLang }: { lang: Lang; onToggleLang: (lang: Lang) => void }) {
  return (
    <div className="auth-screen">
      <div className="auth-card">
        <img src="./orvek-logo.png" alt="ORVEK" className="auth-logo" onError={(e) => (e.currentTarget.style.display = 'none')} />
        <div className="lang-switch" role="group" aria-label={uiText(lang, 'language')}>
          {(['tr', 'en'] as const).map((l) => (
            <button key={l} type="button" aria-pressed={lang === l} className={lang === l ? 'active' : ''} onClick={() => onToggleLang(l)}>
              {l.toUpperCase()}
            </button>
          ))}
        </div>
        <h1>{uiText(lang, 'login')}</h1>
      </div>
    </div>
  );
}
