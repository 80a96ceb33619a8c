// The account session of the main window: the stored session, the account
// service's auth events, sign-in and sign-out, the teardown when the back end
// reports an expired login, and the hand-over of every new access token to
// the back end. The back end never sees more of the session than the token.
import { createClient } from '@supabase/supabase-js';
import type { AuthChangeEvent, Session, SupabaseClient } from '@supabase/supabase-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Lang } from './lang';
import { settings } from './settings';
import { shellText } from './shell-texts';
import { invoke } from './shell-api';
import { signInWithPassword } from './sign-in';
import type { AccountUser, SignInMessage } from './sign-in';
import type { ToastStack } from './toast-stack';
import { uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import { consoleLine } from './console-lang';

export interface Profile {
  id: string;
  email: string;
  username: string;
  first_name: string;
  last_name: string;
}

export const SESSION_CHECK_GUARD_MS = 5000;
export const REFRESH_INTERVAL_MS = 900000;
const REFRESH_MIN_GAP_MS = 20000;
const REFRESH_TIMEOUT_MS = 9000;
const TEARDOWN_THROTTLE_MS = 2000;
const SIGNING_OUT_HOLD_MS = 500;

type Client = SupabaseClient;

let sharedClient: Client | null | undefined;

/** One client for the page's life; null when the account service is not configured. */
export function accountClient(): Client | null {
  if (sharedClient !== undefined) return sharedClient;
  if (!settings.accountUrl || !settings.accountKey) {
    console.log('[Orvek auth] account service not configured: sign-in is unavailable');
    sharedClient = null;
    return null;
  }
  sharedClient = createClient(settings.accountUrl, settings.accountKey, {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      // One window signs in; a cross-window lock would only add waits.
      lock: async (_name, _timeout, fn) => fn(),
    },
  });
  return sharedClient;
}

export function removeStoredSessionKeys(): void {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith('sb-')) keys.push(key);
    }
    keys.forEach((key) => localStorage.removeItem(key));
  } catch {
    // A storage that cannot be read holds no session either.
  }
}

/** The stored session's access token, as the client has it now; null without one. */
export async function currentAccessToken(): Promise<string | null> {
  try {
    const { data } = (await accountClient()?.auth.getSession()) ?? { data: { session: null } };
    return data.session?.access_token ?? null;
  } catch {
    return null;
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

async function loadProfileRow(client: Client, userId: string): Promise<Profile | null> {
  const columns = 'id, email, username, first_name, last_name';
  let { data, error } = await client.from('profiles').select(columns).eq('user_id', userId).maybeSingle();
  if (!error && !data) ({ data, error } = await client.from('profiles').select(columns).eq('id', userId).maybeSingle());
  if (error) throw error;
  if (!data) return null;
  const row = data as Record<string, unknown>;
  return { id: text(row.id), email: text(row.email), username: text(row.username), first_name: text(row.first_name), last_name: text(row.last_name) };
}

/** `update_auth_token`, twice at most, 300 ms apart. */
export async function pushAuthToken(token: string, reason: string): Promise<boolean> {
  for (let attempt = 1; attempt <= 2; attempt++) {
    try {
      await invoke('update_auth_token', { token });
      return true;
    } catch (error) {
      console.warn(consoleLine(`[Orvek auth] update_auth_token başarısız (${reason}, deneme ${attempt}/2):`, `[Orvek auth] update_auth_token failed (${reason}, attempt ${attempt}/2):`), error);
      if (attempt === 1) await new Promise((resolve) => setTimeout(resolve, 300));
    }
  }
  return false;
}

/** A line of the sign-in card: drawn in the language of the moment, so a switch re-words the last message. */
export type CardLine = string | ((lang: Lang) => string);

export interface AccountSession {
  sessionLoading: boolean;
  user: AccountUser | null;
  profile: Profile | null;
  /** The signed-in user's profile has not been read yet: the name it gives is not known. */
  profileLoading: boolean;
  busy: boolean;
  authMessage: string;
  infoMessage: string;
  setInfoMessage: (message: CardLine) => void;
  clearAuthMessage: () => void;
  lastToken: () => string | null;
  signIn: (identifier: string, password: string) => Promise<{ unverifiedEmail?: string }>;
  signOut: () => Promise<void>;
  authTeardown: (title?: string, message?: string) => void;
  refreshAuthToken: (reason: string) => Promise<boolean>;
  /** Reads the signed-in user's profile again (after it was saved). */
  reloadProfile: () => Promise<void>;
}

export interface AccountSessionOptions {
  lang: Lang;
  toasts: ToastStack;
  isWatching: () => boolean;
  /** The views go back to their start (view "dashboard", no selected match). */
  onSignedOut: () => void;
}

function messageText(lang: Lang, message: SignInMessage): string {
  if (message === 'userNotFound' || message === 'invalidCredentials' || message === 'timedOut') return shellText(lang, message);
  return uiText(lang, message as TextKey);
}

const drawLine = (line: CardLine, lang: Lang) => (typeof line === 'string' ? line : line(lang));

export function useAccountSession(options: AccountSessionOptions): AccountSession {
  const client = useMemo(accountClient, []);
  const [sessionLoading, setSessionLoading] = useState(true);
  const [user, setUser] = useState<AccountUser | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [profileReadFor, setProfileReadFor] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [authLine, setAuthLine] = useState<{ line: CardLine }>({ line: '' });
  const [infoLine, setInfoLine] = useState<{ line: CardLine }>({ line: '' });
  const setAuthMessage = useCallback((line: CardLine) => setAuthLine({ line }), []);
  const setInfoMessage = useCallback((line: CardLine) => setInfoLine({ line }), []);

  const opts = useRef(options);
  opts.current = options;
  const userRef = useRef<AccountUser | null>(null);
  userRef.current = user;
  const profileUserId = useRef<string | null>(null);
  const lastToken = useRef<string | null>(null);
  const lastRefreshAt = useRef(0);
  const signingOut = useRef(false);
  const eventSeq = useRef(0);
  const lastTeardownAt = useRef(-Infinity);

  const clearAccount = useCallback(() => {
    setUser(null);
    setProfile(null);
    profileUserId.current = null;
  }, []);

  const releaseSigningOutLater = useCallback(() => {
    setTimeout(() => {
      signingOut.current = false;
    }, SIGNING_OUT_HOLD_MS);
  }, []);

  const loadProfile = useCallback(
    async (userId: string, stillValid?: () => boolean) => {
      if (!client) return;
      try {
        const row = await loadProfileRow(client, userId);
        if (row && stillValid && !stillValid()) return;
        setProfileReadFor(userId);
        if (!row) return;
        setProfile(row);
        profileUserId.current = userId;
      } catch (error) {
        console.log('Profile load error:', error);
        setProfileReadFor(userId);
      }
    },
    [client],
  );

  const authTeardown = useCallback(
    (title?: string, message?: string) => {
      const lang = opts.current.lang;
      const { toasts } = opts.current;
      toasts.dismissCode('auth_expired');
      toasts.show({
        code: 'auth_expired',
        title: title || shellText(lang, 'sessionExpiredTitle'),
        message: message || shellText(lang, 'sessionExpiredToast'),
        severity: 'error',
        durationMs: 8000,
      });
      const now = Date.now();
      if (now - lastTeardownAt.current >= TEARDOWN_THROTTLE_MS) {
        lastTeardownAt.current = now;
        invoke('stop_watching', { reason: 'auth-teardown' }).catch(() => {});
      } else {
        console.log(consoleLine('[Orvek auth] teardown 2 sn içinde tekrarlandı — stop_watching tekrar çağrılmadı', '[Orvek auth] teardown repeated within 2 s — stop_watching not called again'));
      }
      setAuthMessage(message || ((l: Lang) => shellText(l, 'sessionExpiredLine')));
      signingOut.current = true;
      clearAccount();
      opts.current.onSignedOut();
      removeStoredSessionKeys();
      client?.auth.signOut({ scope: 'local' }).catch(() => {});
      releaseSigningOutLater();
    },
    [client, clearAccount, releaseSigningOutLater, setAuthMessage],
  );

  const acceptUser = useCallback(
    async (candidate: AccountUser | null | undefined, source: string): Promise<boolean> => {
      if (!candidate) return false;
      if (candidate.email_confirmed_at) return true;
      // The address stays out of the log: the user may have typed only a user name.
      console.warn(`[Orvek] acceptUser(${source}): rejecting unverified user`);
      signingOut.current = true;
      clearAccount();
      try {
        await client?.auth.signOut({ scope: 'local' });
      } catch (error) {
        console.log('[Orvek] acceptUser signOut error:', error);
      }
      if (opts.current.isWatching()) authTeardown();
      releaseSigningOutLater();
      return false;
    },
    [client, clearAccount, authTeardown, releaseSigningOutLater],
  );

  const refreshAuthToken = useCallback(
    async (reason: string): Promise<boolean> => {
      if (Date.now() - lastRefreshAt.current < REFRESH_MIN_GAP_MS) {
        console.log(consoleLine(`[Orvek auth] Yenileme atlandı (${reason}) — son 20 sn içinde biri zaten koştu.`, `[Orvek auth] Refresh skipped (${reason}) — one already ran in the last 20 s.`));
        return false;
      }
      if (signingOut.current || !client) return false;
      lastRefreshAt.current = Date.now();
      try {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const timedOut = new Promise<'timeout'>((resolve) => {
          timer = setTimeout(() => resolve('timeout'), REFRESH_TIMEOUT_MS);
        });
        const result = await Promise.race([client.auth.refreshSession(), timedOut]);
        clearTimeout(timer);
        if (result === 'timeout') {
          console.log(consoleLine(`[Orvek auth] refreshSession 9 sn'de dönmedi (${reason}) — sonraki tur denenecek.`, `[Orvek auth] refreshSession did not answer within 9 s (${reason}) — the next round will try again.`));
          return false;
        }
        const session = result.data.session;
        if (!session?.user || !session.access_token) {
          console.log(consoleLine(`[Orvek auth] refreshSession oturum döndürmedi (${reason}) — auth durumu dinleyicisi devralır.`, `[Orvek auth] refreshSession returned no session (${reason}) — the auth state listener takes over.`));
          return false;
        }
        if (!(await acceptUser(session.user as AccountUser, 'refresh'))) return false;
        lastToken.current = session.access_token;
        const pushed = await pushAuthToken(session.access_token, reason);
        if (pushed) console.log(consoleLine(`[Orvek auth] Token yenilendi ve arka uca verildi (${reason}).`, `[Orvek auth] Token refreshed and handed to the back end (${reason}).`));
        return pushed;
      } catch (error) {
        console.log(consoleLine(`[Orvek auth] Token yenileme başarısız (${reason}):`, `[Orvek auth] Token refresh failed (${reason}):`), error);
        return false;
      }
    },
    [client, acceptUser],
  );

  // The stored-session check, the auth events and the refresh timer.
  useEffect(() => {
    let ended = false;
    const endLoading = () => {
      if (!ended) setSessionLoading(false);
    };
    const guard = setTimeout(() => {
      console.warn('Session check timeout — showing login');
      endLoading();
    }, SESSION_CHECK_GUARD_MS);
    if (!client) {
      clearTimeout(guard);
      endLoading();
      return () => {
        ended = true;
      };
    }
    void (async () => {
      try {
        const { data } = await client.auth.getSession();
        const session = data.session;
        if (session?.access_token) lastToken.current = session.access_token;
        if (session?.user && (await acceptUser(session.user as AccountUser, 'session-restore'))) {
          setUser(session.user as AccountUser);
          void loadProfile(session.user.id);
        }
      } catch (error) {
        console.log('Session check error:', error);
      } finally {
        clearTimeout(guard);
        endLoading();
      }
    })();

    const handle = async (event: AuthChangeEvent, session: Session | null, isLatest: () => boolean) => {
      const next = session?.user as AccountUser | undefined;
      if (next) {
        if (!(await acceptUser(next, 'auth-listener')) || signingOut.current || !isLatest()) return;
        const current = userRef.current;
        if (!(current && current.id === next.id && event !== 'USER_UPDATED')) setUser(next);
        if (profileUserId.current !== next.id || event === 'USER_UPDATED') {
          await loadProfile(next.id, () => !signingOut.current && isLatest());
        }
        if (session?.access_token && !signingOut.current && isLatest()) void pushAuthToken(session.access_token, 'auth-listener');
        return;
      }
      clearAccount();
      if (event !== 'SIGNED_OUT') return;
      if (opts.current.isWatching()) {
        console.log(consoleLine('[Orvek auth] İzleme sürerken beklenmeyen SIGNED_OUT — teardown + toast çalıştırılıyor.', '[Orvek auth] Unexpected SIGNED_OUT while watching — running the teardown and its notice.'));
        authTeardown();
      } else {
        console.log(consoleLine('[Orvek auth] Beklenmeyen SIGNED_OUT (izleme kapalı) — oturum temizlendi.', '[Orvek auth] Unexpected SIGNED_OUT (not watching) — session cleared.'));
        invoke('clear_auth').catch(() => {});
      }
    };
    // No client call inside the client's own callback: handle on a later turn,
    // and only the latest event.
    const { data: subscription } = client.auth.onAuthStateChange((event, session) => {
      if (session?.access_token) lastToken.current = session.access_token;
      const seq = ++eventSeq.current;
      if (signingOut.current) return;
      const isLatest = () => seq === eventSeq.current;
      setTimeout(() => {
        if (!isLatest() || signingOut.current) return;
        handle(event, session, isLatest).catch((error) =>
          console.log(consoleLine('[Orvek auth] Ertelenmiş auth olay işleyicisi hata verdi:', '[Orvek auth] The deferred auth event handler failed:'), error),
        );
      }, 0);
    });
    const refreshTimer = setInterval(() => void refreshAuthToken('interval'), REFRESH_INTERVAL_MS);
    return () => {
      ended = true;
      clearTimeout(guard);
      clearInterval(refreshTimer);
      subscription.subscription.unsubscribe();
    };
  }, [client, acceptUser, loadProfile, clearAccount, authTeardown, refreshAuthToken]);

  const signIn = useCallback(
    async (identifier: string, password: string) => {
      // What can be told without a request is told first: an empty field, or
      // a build that has no account service to ask.
      const missing = !identifier.trim() ? 'enterIdentifier' : !password ? 'enterPassword' : !client ? 'signInNotSetUp' : null;
      if (missing || !client) {
        setInfoMessage('');
        setAuthMessage((l) => shellText(l, missing ?? 'signInNotSetUp'));
        return {};
      }
      setBusy(true);
      setAuthMessage('');
      try {
        const outcome = await signInWithPassword({ url: settings.accountUrl, key: settings.accountKey }, identifier, password);
        if (outcome.kind === 'failed') {
          const message = outcome.message;
          setAuthMessage((l) => messageText(l, message));
          return {};
        }
        if (outcome.kind === 'unverified') {
          setAuthMessage((l) => (settings.websiteUrl ? uiText(l, 'verifyEmailOpening') : shellText(l, 'verifyEmailNoWebsite')));
          return { unverifiedEmail: outcome.email };
        }
        client.auth.setSession({ access_token: outcome.accessToken, refresh_token: outcome.refreshToken }).catch(() => {});
        invoke('update_auth_token', { token: outcome.accessToken }).catch(() => {});
        lastToken.current = outcome.accessToken;
        signingOut.current = false;
        setUser(outcome.user);
        void loadProfile(outcome.user.id);
        return {};
      } finally {
        setBusy(false);
      }
    },
    [client, loadProfile, setAuthMessage, setInfoMessage],
  );

  const signOut = useCallback(async () => {
    const wasWatching = opts.current.isWatching();
    signingOut.current = true;
    clearAccount();
    opts.current.onSignedOut();
    removeStoredSessionKeys();
    try {
      await client?.auth.signOut({ scope: 'local' });
    } catch (error) {
      console.log('[Orvek] Sign out error:', error);
    }
    if (wasWatching) await invoke('stop_watching', { reason: 'signout' }).catch(() => {});
    invoke('clear_auth').catch(() => {});
    signingOut.current = false;
    setTimeout(() => window.location.reload(), 100);
  }, [client, clearAccount]);

  return {
    sessionLoading,
    user,
    profile,
    profileLoading: user !== null && client !== null && profileReadFor !== user.id,
    busy,
    authMessage: drawLine(authLine.line, options.lang),
    infoMessage: drawLine(infoLine.line, options.lang),
    setInfoMessage,
    clearAuthMessage: useCallback(() => setAuthMessage(''), []),
    lastToken: useCallback(() => lastToken.current, []),
    signIn,
    signOut,
    authTeardown,
    refreshAuthToken,
    reloadProfile: useCallback(async () => {
      if (user) await loadProfile(user.id);
    }, [user, loadProfile]),
  };
}
