// The amber box in the watch view telling the player that the game client's
// language is not one the screen readers fully know. The root view reads the
// locale and keeps the dismissed one; the box only draws them.
import './panels.css';
import { createContext, useCallback, useContext, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import { localeFromReply, localeLanguageName, localeWarningDue, readDismissedLocale, writeDismissedLocale } from './client-locale';
import type { Lang } from './lang';
import { invoke } from './shell-api';
import { formatText, uiText } from './ui-texts';

export interface ClientLocaleState {
  locale: string | null;
  dismissed: string | null;
  dismiss: (locale: string) => void;
}

const ClientLocaleContext = createContext<ClientLocaleState | null>(null);

/** The root view's locale record; `readLocale` asks the back end again (a failure counts as none). */
export function useClientLocale(): ClientLocaleState & { readLocale: () => void } {
  const [locale, setLocale] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(readDismissedLocale);
  const readLocale = useCallback(() => {
    invoke('get_valorant_client_locale')
      .then((reply) => setLocale(localeFromReply(reply)))
      .catch(() => setLocale(null));
  }, []);
  const dismiss = useCallback((value: string) => {
    writeDismissedLocale(value);
    setDismissed(value);
  }, []);
  return useMemo(() => ({ locale, dismissed, dismiss, readLocale }), [locale, dismissed, dismiss, readLocale]);
}

export function ClientLocaleProvider({ value, children }: { value: ClientLocaleState; children: ReactNode }) {
  return <ClientLocaleContext.Provider value={value}>{children}</ClientLocaleContext.Provider>;
}

export function ClientLocaleWarning({ lang }: { lang: Lang }) {
  const state = useContext(ClientLocaleContext);
  if (!state || !localeWarningDue(state.locale, state.dismissed)) return null;
  const locale = (state.locale ?? '').trim();
  return (
    <div className="locale-warning" role="alert">
      <strong>⚠️ {uiText(lang, 'clientLocaleWarnTitle')}</strong>
      <p>{formatText(uiText(lang, 'clientLocaleWarn'), { lang: localeLanguageName(locale, lang) })}</p>
      <button type="button" onClick={() => state.dismiss(locale)}>
        {uiText(lang, 'localeWarnDismiss')}
      </button>
    </div>
  );
}
