import { useEffect, useRef, useState } from 'react';
import type { FormEvent, PointerEvent } from 'react';
import type { AccountSession } from './account-session';
import { BrandLogo } from './brand';
import type { Lang } from './lang';
import { settings } from './settings';
import { shellText } from './shell-texts';
import { formatText, uiText } from './ui-texts';
import { verifyPageUrl, websiteDomain, websitePageUrl } from './website';

export interface AuthScreenProps {
  lang: Lang;
  onToggleLang: (lang: Lang) => void;
  session: AccountSession;
  openPage: (url: string) => void;
}

/** Largest tilt of the card about either axis, in degrees. */
export const CARD_TILT_MAX_DEG = 2.5;

/** A figure of our own at an edge of the screen, where a portrait would stand. */
function EdgeFigure({ side }: { side: 'left' | 'right' }) {
  const id = `auth-figure-${side}`;
  return (
    <svg className={`auth-figure figure-${side}`} viewBox="0 0 200 420" aria-hidden="true">
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={side === 'left' ? '#22d3ee' : '#ff4690'} stopOpacity="0.55" />
          <stop offset="1" stopColor="#080c14" stopOpacity="0" />
        </linearGradient>
      </defs>
      <path d="M100 40 L132 62 L136 104 L116 132 L84 132 L64 104 L68 62 Z" fill={`url(#${id})`} />
      <path d="M100 146 L170 180 L192 420 L8 420 L30 180 Z" fill={`url(#${id})`} />
      <path d="M100 146 L124 210 L100 260 L76 210 Z" fill="#080c14" opacity="0.35" />
    </svg>
  );
}

/** The sign-in card. */
export function AuthScreen({ lang, onToggleLang, session, openPage }: AuthScreenProps) {
  const [identifier, setIdentifier] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const countdown = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => () => clearInterval(countdown.current), []);
  // Without these the links of the card would promise pages nothing can open.
  const hasWebsite = websiteDomain() !== '';
  const hasAccountService = Boolean(settings.accountUrl && settings.accountKey);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (session.busy) return;
    const outcome = await session.signIn(identifier, password);
    if (outcome.unverifiedEmail !== undefined && hasWebsite) openPage(verifyPageUrl(outcome.unverifiedEmail));
  };

  const register = () => {
    session.clearAuthMessage();
    clearInterval(countdown.current);
    let n = 2;
    const left = (count: number) => (l: Lang) => formatText(shellText(l, 'registerCountdown'), { n: count });
    session.setInfoMessage(left(n));
    countdown.current = setInterval(() => {
      n -= 1;
      if (n > 0) {
        session.setInfoMessage(left(n));
        return;
      }
      clearInterval(countdown.current);
      session.setInfoMessage((l) => formatText(shellText(l, 'registerDone'), { domain: websiteDomain() }));
      openPage(websitePageUrl('/register'));
    }, 1000);
  };

  const info = (key: 'forgotPasswordInfo' | 'verifyInfo', url: string) => {
    session.clearAuthMessage();
    session.setInfoMessage((l) => shellText(l, key));
    openPage(url);
  };

  const tilt = (e: PointerEvent<HTMLDivElement>) => {
    const el = card.current;
    if (!el) return;
    const box = e.currentTarget.getBoundingClientRect();
    const dx = Math.max(-1, Math.min(1, (e.clientX - (box.left + box.width / 2)) / (box.width / 2)));
    const dy = Math.max(-1, Math.min(1, (e.clientY - (box.top + box.height / 2)) / (box.height / 2)));
    el.style.transform = `perspective(1200px) rotateX(${(-dy * CARD_TILT_MAX_DEG).toFixed(2)}deg) rotateY(${(dx * CARD_TILT_MAX_DEG).toFixed(2)}deg)`;
  };
  const flatten = () => {
    if (card.current) card.current.style.transform = '';
  };

  return (
    <div className="auth-screen" onPointerMove={tilt} onPointerLeave={flatten}>
      <div className="auth-glow glow-magenta" aria-hidden="true" />
      <div className="auth-glow glow-cyan" aria-hidden="true" />
      <EdgeFigure side="left" />
      <EdgeFigure side="right" />
      <div className="auth-card" ref={card}>
        <div className="lang-switch" role="group" aria-label={uiText(lang, 'language')}>
          {(['tr', 'en'] as const).map((l) => (
            <button key={l} type="button" aria-pressed={lang === l} className={lang === l ? 'active' : ''} onClick={() => onToggleLang(l)}>
              {l.toUpperCase()}
            </button>
          ))}
        </div>
        <div className="auth-brand">
          <BrandLogo size={140} className="auth-logo" />
          <span className="auth-beta">BETA</span>
        </div>
        <div className="auth-name">ORVEK</div>
        <p className="auth-tagline">{shellText(lang, 'brandLine')}</p>
        <div className="auth-tabs" role="tablist">
          <h1 role="tab" aria-selected="true">{uiText(lang, 'login')}</h1>
          {hasWebsite ? (
            <button type="button" role="tab" aria-selected="false" onClick={register}>
              {uiText(lang, 'register')}
            </button>
          ) : null}
        </div>
        {!hasAccountService ? <p className="auth-note" data-note="no-account-service">{shellText(lang, 'signInNotSetUp')}</p> : null}
        {!hasWebsite ? <p className="auth-note" data-note="no-website">{shellText(lang, 'noWebsite')}</p> : null}
        {session.authMessage && <p className="auth-error" role="alert">{session.authMessage}</p>}
        {session.infoMessage && <p className="auth-info">{session.infoMessage}</p>}
        <form className="auth-form" onSubmit={submit} noValidate>
          <label>
            {shellText(lang, 'identifier')}
            <input
              className="field"
              name="orvek-email"
              autoComplete="username"
              placeholder={shellText(lang, 'identifierPlaceholder')}
              value={identifier}
              onChange={(e) => setIdentifier(e.target.value)}
            />
          </label>
          <label>
            {uiText(lang, 'password')}
            <span className="password-field">
              <input
                className="field"
                name="orvek-password"
                type={showPassword ? 'text' : 'password'}
                autoComplete="current-password"
                placeholder={shellText(lang, 'passwordPlaceholder')}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button type="button" tabIndex={-1} aria-label={shellText(lang, 'showPassword')} aria-pressed={showPassword} onClick={() => setShowPassword((v) => !v)}>
                👁
              </button>
            </span>
          </label>
          {hasWebsite ? (
            <div className="auth-links">
              <button type="button" className="link" onClick={() => info('forgotPasswordInfo', websitePageUrl('/forgot-password'))}>
                {shellText(lang, 'forgotPassword')}
              </button>
              <button type="button" className="link" onClick={() => info('verifyInfo', verifyPageUrl(identifier))}>
                {shellText(lang, 'verifyLink')}
              </button>
            </div>
          ) : null}
          <button type="submit" className="auth-submit" disabled={session.busy} style={session.busy ? { opacity: 0.7, cursor: 'wait' } : undefined}>
            {session.busy ? uiText(lang, 'loggingIn') : uiText(lang, 'login')}
          </button>
        </form>
        {hasWebsite ? (
          <p className="auth-register-line">
            {uiText(lang, 'noAccount')}{' '}
            <button type="button" className="link" onClick={register}>
              {uiText(lang, 'register')}
            </button>
          </p>
        ) : null}
      </div>
    </div>
  );
}
