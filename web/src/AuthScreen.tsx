import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import type { AccountSession } from './account-session';
import type { Lang } from './lang';
import { shellText } from './shell-texts';
import { formatText, uiText } from './ui-texts';
import { verifyPageUrl, websiteDomain, websitePageUrl } from './website';

export interface AuthScreenProps {
  lang: Lang;
  onToggleLang: (lang: Lang) => void;
  session: AccountSession;
  openPage: (url: string) => void;
}

/** The sign-in card. */
export function AuthScreen({ lang, onToggleLang, session, openPage }: AuthScreenProps) {
  const [identifier, setIdentifier] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const countdown = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  useEffect(() => () => clearInterval(countdown.current), []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (session.busy) return;
    const outcome = await session.signIn(identifier, password);
    if (outcome.unverifiedEmail !== undefined) openPage(verifyPageUrl(outcome.unverifiedEmail));
  };

  const register = () => {
    session.clearAuthMessage();
    clearInterval(countdown.current);
    let n = 2;
    session.setInfoMessage(formatText(shellText(lang, 'registerCountdown'), { n }));
    countdown.current = setInterval(() => {
      n -= 1;
      if (n > 0) {
        session.setInfoMessage(formatText(shellText(lang, 'registerCountdown'), { n }));
        return;
      }
      clearInterval(countdown.current);
      session.setInfoMessage(formatText(shellText(lang, 'registerDone'), { domain: websiteDomain() }));
      openPage(websitePageUrl('/register'));
    }, 1000);
  };

  const info = (key: 'forgotPasswordInfo' | 'verifyInfo', url: string) => {
    session.clearAuthMessage();
    session.setInfoMessage(shellText(lang, key));
    openPage(url);
  };

  return (
    <div className="auth-screen">
      <div className="auth-card">
        <div className="lang-switch" role="group" aria-label={uiText(lang, 'language')}>
          {(['tr', 'en'] as const).map((l) => (
            <button key={l} type="button" aria-pressed={lang === l} className={lang === l ? 'active' : ''} onClick={() => onToggleLang(l)}>
              {l.toUpperCase()}
            </button>
          ))}
        </div>
        <img src="./orvek-logo.png" alt="ORVEK" className="auth-logo" onError={(e) => (e.currentTarget.style.display = 'none')} />
        <div className="auth-tabs" role="tablist">
          <h1 role="tab" aria-selected="true">{uiText(lang, 'login')}</h1>
          <button type="button" role="tab" aria-selected="false" onClick={register}>
            {uiText(lang, 'register')}
          </button>
        </div>
        {session.authMessage && <p className="auth-error" role="alert">{session.authMessage}</p>}
        {session.infoMessage && <p className="auth-info">{session.infoMessage}</p>}
        <form className="auth-form" onSubmit={submit}>
          <label>
            {shellText(lang, 'identifier')}
            <input name="orvek-email" autoComplete="username" placeholder={shellText(lang, 'identifierPlaceholder')} value={identifier} onChange={(e) => setIdentifier(e.target.value)} />
          </label>
          <label>
            {uiText(lang, 'password')}
            <span className="password-field">
              <input name="orvek-password" type={showPassword ? 'text' : 'password'} autoComplete="current-password" placeholder="••••••••" value={password} onChange={(e) => setPassword(e.target.value)} />
              <button type="button" tabIndex={-1} aria-label="show password" onClick={() => setShowPassword((v) => !v)}>
                👁
              </button>
            </span>
          </label>
          <div className="auth-links">
            <button type="button" className="link" onClick={() => info('forgotPasswordInfo', websitePageUrl('/forgot-password'))}>
              {shellText(lang, 'forgotPassword')}
            </button>
            <button type="button" className="link" onClick={() => info('verifyInfo', verifyPageUrl(identifier))}>
              {shellText(lang, 'verifyLink')}
            </button>
          </div>
          <button type="submit" className="auth-submit" disabled={session.busy} style={session.busy ? { opacity: 0.7, cursor: 'wait' } : undefined}>
            {session.busy ? uiText(lang, 'loggingIn') : uiText(lang, 'login')}
          </button>
        </form>
        <p className="auth-register-line">
          {uiText(lang, 'noAccount')}{' '}
          <button type="button" className="link" onClick={register}>
            {uiText(lang, 'register')}
          </button>
        </p>
      </div>
    </div>
  );
}
