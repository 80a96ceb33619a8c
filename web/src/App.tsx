// The main window's root view: languages, screens, navigation and the start
// of the page (the order of the start steps matters to the back end, which
// logs them as they come).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { AuthScreen } from './AuthScreen';
import { AvatarPicker } from './AvatarPicker';
import { ClientLocaleProvider, useClientLocale } from './ClientLocaleWarning';
import { LoadingScreen } from './LoadingScreen';
import { RatingProvider, RatingStore } from './RatingRow';
import { SettingsView } from './SettingsView';
import { SetupGuide } from './SetupGuide';
import type { SettingsTab } from './SettingsView';
import { Sidebar } from './Sidebar';
import { SupportView } from './SupportView';
import { ToastColumn } from './ToastColumn';
import { useAccountSession } from './account-session';
import { useMatchList } from './match-list';
import { matchView } from './match-views';
import { startLang } from './lang';
import { setConsoleLang } from './console-lang';
import type { Lang, LangOrigin } from './lang';
import { settings } from './settings';
import { appVersion, emit, inShell, invoke, listen, shellApi } from './shell-api';
import type { UnlistenFn } from './shell-api';
import { guideOpenAtStart, markGuideDone } from './setup-guide';
import type { GuideStep } from './setup-guide';
import { shellText } from './shell-texts';
import { RETIRED_KEYS, STORAGE_KEYS, readKey, removeKey, writeKey } from './storage';
import { ToastStack } from './toast-stack';
import { useUpdateFlow } from './update-flow';
import { ViewArea, isViewName } from './views';
import type { ViewName } from './views';
import { installReloadKeyListener, navigationKind } from './watch-check';
import { OverlayPreview, useOverlayPreview } from './CoachCardGuide';
import { WatchView } from './WatchView';
import { watchText } from './watch-texts';
import { useWatchSession } from './watch-session';
import type { WatchSession } from './watch-session';

const ignore = () => {};

/**
 * Opens a page of the maker's website in the browser. When the program
 * cannot, a page in a plain browser opens it in a new window itself; in the
 * program's own window that new window would only go back to the program
 * and be tried a second time.
 */
export async function openWebsitePage(url: string): Promise<void> {
  try {
    await invoke('open_url', { url });
  } catch (error) {
    console.log('Failed to open URL:', error);
    if (shellApi()?.settings?.windowed !== true) window.open(url, '_blank', 'noopener');
  }
}

interface LangState {
  lang: Lang;
  origin: LangOrigin;
}

export function App() {
  const [start] = useState(() => ({
    ui: startLang(readKey(STORAGE_KEYS.uiLang)),
    feedback: startLang(readKey(STORAGE_KEYS.feedbackLang)),
    feedbackStored: readKey(STORAGE_KEYS.feedbackLang) !== null,
  }));
  const [ui, setUi] = useState<LangState>(start.ui);
  const [feedback, setFeedback] = useState<LangState>(start.feedback);
  const [view, setView] = useState<string>('dashboard');
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('general');
  const [avatar, setAvatar] = useState(() => readKey(STORAGE_KEYS.avatar) ?? '');
  const [avatarPickerOpen, setAvatarPickerOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(() => guideOpenAtStart());
  const [guideStep, setGuideStep] = useState<GuideStep>(0);
  const [supportQuestion, setSupportQuestion] = useState(-1);
  const [version, setVersion] = useState<string | null>(null);
  const toasts = useMemo(() => new ToastStack(), []);
  const ratings = useMemo(() => new RatingStore(), []);
  const clientLocale = useClientLocale();
  const watchRef = useRef<WatchSession | null>(null);
  const isWatching = useCallback(() => watchRef.current?.isWatching() ?? false, []);

  useEffect(() => () => toasts.dispose(), [toasts]);

  // Effects run in the order of the start steps: screen, visibility and the
  // start reads, the update check, the session, the listeners, the languages.
  const session = useAccountSession({
    lang: ui.lang,
    toasts,
    isWatching,
    onSignedOut: useCallback(() => {
      watchRef.current?.resetIdle();
      setView('dashboard');
    }, []),
  });
  const matchList = useMatchList({ userId: session.user?.id ?? null, lang: ui.lang, toasts });
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const watch = useWatchSession({
    lang: ui.lang,
    toasts,
    lastToken: session.lastToken,
    refreshAuthToken: session.refreshAuthToken,
    reloadMatches: useCallback(() => void matchList.loadMatches(), [matchList.loadMatches]),
  });
  watchRef.current = watch;
  const preview = useOverlayPreview();
  const screen: string | null = session.sessionLoading ? 'loading' : !session.user ? 'auth' : guideOpen ? 'onboarding' : isViewName(view) ? view : null;
  useEffect(() => {
    if (screen) invoke('report_ui_state', { screen }).catch(ignore);
  }, [screen]);

  // The start of the page.
  useEffect(() => {
    for (const key of RETIRED_KEYS) removeKey(key);
    const reportVisibility = () => {
      const state = document.visibilityState;
      if (state === 'visible' || state === 'hidden') invoke('report_ui_state', { pageVisible: state === 'visible' }).catch(ignore);
    };
    reportVisibility();
    document.addEventListener('visibilitychange', reportVisibility);

    watch.findRunningWatch(navigationKind());
    const removeKeyListener = installReloadKeyListener();
    watch.readDisplayMode();
    void watch.readWidgetStatus();
    clientLocale.readLocale();
    if (inShell()) {
      appVersion()
        .then(setVersion)
        .catch((error) => console.log('[Orvek] getVersion failed:', error));
    }
    return () => {
      document.removeEventListener('visibilitychange', reportVisibility);
      removeKeyListener();
    };
  }, []);

  const updates = useUpdateFlow(ui.lang, toasts, isWatching);

  // The game client's language is read again whenever the watch view opens.
  const { readLocale } = clientLocale;
  const watchViewOpen = view === 'watch-match';
  useEffect(() => {
    if (watchViewOpen) readLocale();
  }, [watchViewOpen, readLocale]);

  // setupListeners: every listener of the page, bound once, unbound with the view.
  useEffect(() => {
    let unbound = false;
    const unlisteners: UnlistenFn[] = [];
    const setupListeners = async () => {
      try {
        const bound = await Promise.all([
          listen('error-toast', (e) => toasts.fromEvent(e.payload)),
          listen<{ title?: unknown; message?: unknown } | null>('auth-expired', (e) => {
            const p = e.payload ?? {};
            sessionRef.current.authTeardown(
              typeof p.title === 'string' ? p.title : undefined,
              typeof p.message === 'string' ? p.message : undefined,
            );
          }),
          listen('auth-refresh-needed', () => void sessionRef.current.refreshAuthToken('backend')),
        ]);
        if (unbound) bound.forEach((u) => u());
        else unlisteners.push(...bound);
      } catch (error) {
        console.log('[Orvek] setupListeners failed:', error);
      }
    };
    void setupListeners();
    return () => {
      unbound = true;
      unlisteners.forEach((u) => u());
    };
  }, [toasts]);

  // Pushes follow the value; choosing the language already set sends nothing.
  const uiOrigin = useRef(ui.origin);
  uiOrigin.current = ui.origin;
  // The page's language decides how the browser upper-cases: a Turkish label
  // in capitals keeps its dotted İ only when the document says it is Turkish.
  useLayoutEffect(() => {
    document.documentElement.lang = ui.lang;
    setConsoleLang(ui.lang);
  }, [ui.lang]);
  useEffect(() => {
    writeKey(STORAGE_KEYS.uiLang, ui.lang);
    emit('ui-lang', { lang: ui.lang }).catch(ignore);
    invoke('set_ui_lang', { lang: ui.lang, source: uiOrigin.current }).catch(ignore);
  }, [ui.lang]);
  const feedbackOrigin = useRef(feedback.origin);
  feedbackOrigin.current = feedback.origin;
  useEffect(() => {
    writeKey(STORAGE_KEYS.feedbackLang, feedback.lang);
    invoke('set_feedback_lang', { lang: feedback.lang, source: feedbackOrigin.current }).catch(ignore);
  }, [feedback.lang]);

  const chooseUiLang = useCallback((lang: Lang, origin: LangOrigin) => {
    setUi((old) => (old.lang === lang ? old : { lang, origin }));
  }, []);
  const chooseFeedbackLang = useCallback((lang: Lang, origin: LangOrigin) => {
    setFeedback((old) => (old.lang === lang ? old : { lang, origin }));
  }, []);
  const toggleOnSignIn = useCallback(
    (lang: Lang) => {
      chooseUiLang(lang, 'login_toggle');
      if (!start.feedbackStored) chooseFeedbackLang(lang, 'login_follow');
    },
    [chooseUiLang, chooseFeedbackLang, start.feedbackStored],
  );

  const navigate = useCallback((next: ViewName) => setView(next), []);
  // A new view starts at its top: the old view's scroll position would cut
  // off the new one's heading.
  const viewScroll = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    viewScroll.current?.scrollTo(0, 0);
    // "Shown below" is only true on the watch view.
    if (view !== 'watch-match') {
      const below = new Set([watchText('tr', 'matchReportShown'), watchText('en', 'matchReportShown')]);
      for (const t of toasts.list()) if (t.code === 'match_report_ready' && below.has(t.message)) toasts.dismiss(t.id);
    }
  }, [view, toasts]);
  useEffect(() => writeKey(STORAGE_KEYS.avatar, avatar), [avatar]);
  const chooseAvatar = useCallback((agent: string) => {
    setAvatar(agent);
    setAvatarPickerOpen(false);
  }, []);
  const reopenGuide = useCallback(() => {
    setGuideStep(0);
    setGuideOpen(true);
  }, []);
  const finishGuide = useCallback(() => {
    markGuideDone();
    setGuideOpen(false);
    setView('watch-match');
  }, []);

  let body;
  if (session.sessionLoading) {
    body = <LoadingScreen lang={ui.lang} />;
  } else if (!session.user) {
    body = <AuthScreen lang={ui.lang} onToggleLang={toggleOnSignIn} session={session} openPage={(url) => void openWebsitePage(url)} />;
  } else {
    body = (
      <div className="frame">
        <div className="ambient" aria-hidden="true">
          <div className="orb orb-cyan" />
          <div className="orb orb-violet" />
          <div className="orb orb-pink" />
        </div>
        <Sidebar
          lang={ui.lang}
          view={isViewName(view) ? view : 'dashboard'}
          user={{
            firstName: session.profile?.first_name || session.user.user_metadata?.first_name || '',
            userName: session.profile?.username || session.user.user_metadata?.display_name || '',
            email: session.user.email ?? '',
            loading: session.profileLoading,
          }}
          avatar={avatar}
          onNavigate={navigate}
          onOpenWebsite={() => void openWebsitePage(settings.websiteUrl)}
          onToggleAvatarPicker={() => setAvatarPickerOpen((open) => !open)}
          onSignOut={() => void session.signOut()}
        />
        <OverlayPreview lang={ui.lang} preview={preview} />
        <main className="main-area">
          <div className="main-line" />
          <div className="marquee" aria-hidden="true">
            <div className="marquee-track">
              {shellText(ui.lang, 'marquee')}
              {shellText(ui.lang, 'marquee')}
            </div>
          </div>
          <div className="view-scroll" ref={viewScroll}>
            {view === 'settings' ? (
              <SettingsView
                key={view}
                lang={ui.lang}
                feedbackLang={feedback.lang}
                tab={settingsTab}
                onTab={setSettingsTab}
                user={session.user}
                profile={session.profile}
                reloadProfile={session.reloadProfile}
                onUiLang={chooseUiLang}
                onFeedbackLang={chooseFeedbackLang}
                version={version}
                updates={updates}
                onReopenGuide={reopenGuide}
                onOpenWebsite={() => void openWebsitePage(settings.websiteUrl)}
              />
            ) : view === 'watch-match' ? (
              <WatchView
                lang={ui.lang}
                coachLang={feedback.lang}
                watch={watch}
                lastToken={session.lastToken}
                openPreview={preview.open}
                savedMatch={watch.mirror.savedId ? (matchList.matches.find((m) => m.id === watch.mirror.savedId) ?? null) : null}
              />
            ) : view === 'support' ? (
              <SupportView key={view} lang={ui.lang} userId={session.user.id} openQuestion={supportQuestion} onOpenQuestion={setSupportQuestion} />
            ) : (
              (matchView(ui.lang, view, matchList, navigate, { profile: session.profile, user: session.user, profileLoading: session.profileLoading }, { coachLang: feedback.lang, lastToken: session.lastToken }) ?? <ViewArea key={view} lang={ui.lang} view={view} />)
            )}
          </div>
        </main>
        {avatarPickerOpen && <AvatarPicker lang={ui.lang} chosen={avatar} onChoose={chooseAvatar} onClose={() => setAvatarPickerOpen(false)} />}
        {guideOpen && (
          <SetupGuide
            lang={ui.lang}
            feedbackLang={feedback.lang}
            step={guideStep}
            onStep={setGuideStep}
            onUiLang={chooseUiLang}
            onFeedbackLang={chooseFeedbackLang}
            displayExclusive={watch.displayExclusive}
            onReadDisplayMode={watch.readDisplayMode}
            onFixDisplayMode={() => void watch.fixDisplayMode()}
            onPreviewOverlay={preview.open}
            onLater={() => setGuideOpen(false)}
            onStart={finishGuide}
          />
        )}
      </div>
    );
  }
  return (
    <RatingProvider store={ratings}>
      <ClientLocaleProvider value={clientLocale}>
        <div className="top-bar" aria-hidden="true" />
        {body}
        <ToastColumn stack={toasts} lang={ui.lang} />
      </ClientLocaleProvider>
    </RatingProvider>
  );
}
