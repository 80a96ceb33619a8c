// "How to See the Coach Card": windowed full screen, the Game Bar widget for
// exclusive full screen (with its status and install buttons), and the
// overlay preview with a sample card.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { failReason, forceOutcomeKey, keepPollingWidget, lockingAppNames, reinstallNotice, widgetState, WIDGET_NOTES } from './display-fix';
import type { ReinstallNotice } from './display-fix';
import { FeedbackCard } from './FeedbackCard';
import type { Lang } from './lang';
import type { Json } from './match-history';
import { invoke } from './shell-api';
import { formatText, uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import { watchText } from './watch-texts';

export const WIDGET_POLL_MS = 3000;
export const PREVIEW_SHOWN_MS = 10000;
const PREVIEW_FADE_MS = 500;

type Panel = 'borderless' | 'fullscreen' | null;

export interface CoachCardGuideProps {
  lang: Lang;
  widget: Json | null;
  readWidgetStatus: () => Promise<void>;
  fixDisplayMode: () => void;
  openPreview: () => void;
}

// The widget commands answer with a status word; a failure counts as an empty reply.
const statusWord = async (command: string, args?: Record<string, unknown>): Promise<{ ok: boolean; word: unknown }> => {
  try {
    return { ok: true, word: await invoke(command, args) };
  } catch {
    return { ok: false, word: undefined };
  }
};

function WidgetBox({ lang, widget, readWidgetStatus, fixDisplayMode }: Omit<CoachCardGuideProps, 'openPreview'>) {
  const state = widgetState(widget);
  const [force, setForce] = useState<'idle' | 'confirm'>('idle');
  const [forceOutcome, setForceOutcome] = useState<'not_in_use' | 'running' | null>(null);
  const [notice, setNotice] = useState<ReinstallNotice>(null);
  const [upgradeShown, setUpgradeShown] = useState(false);
  const forceButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const focusForce = useRef(false);
  const t = (key: TextKey) => uiText(lang, key);

  const locked = state === 'failed' && widget?.inUse === true;
  useEffect(() => {
    if (!locked) {
      setForce('idle');
      setForceOutcome(null);
    }
  }, [locked]);
  useEffect(() => {
    if (force === 'confirm') confirmButton.current?.focus();
    else if (focusForce.current) {
      focusForce.current = false;
      forceButton.current?.focus();
    }
  }, [force]);

  const reinstall = async () => {
    const reply = await statusWord('reinstall_widget');
    setNotice(reinstallNotice(reply));
    await readWidgetStatus();
  };
  const confirmForce = async () => {
    const { word: outcome } = await statusWord('force_reinstall_widget', { consent: true });
    focusForce.current = true;
    setForce('idle');
    setForceOutcome(outcome === 'not_in_use' || outcome === 'running' ? outcome : null);
    await readWidgetStatus();
  };
  const checkUpgrade = async () => {
    const { word: outcome } = await statusWord('check_widget_upgrade');
    if (outcome === 'started') setUpgradeShown(true);
    if (outcome === 'running') setNotice('running');
    await readWidgetStatus();
  };

  const upgradeWaits = state === 'installed' && widget?.deferred === 'upgrade';
  const outcomeKey = forceOutcomeKey(widget, state);
  const reason = state === 'failed' ? failReason(widget) : null;
  const gameRunning = widget?.gameRunning === true;
  const apps = lockingAppNames(widget);
  const retryKey: TextKey | null =
    state === 'opted_out' ? 'widgetReinstallButton' : state === 'deferred' ? 'widgetTryNowButton' : state === 'failed' || state === 'not_installed' ? 'widgetInstallRetryButton' : null;
  const upgradeCheck = widget?.upgradeCheck;
  const upgradeKey: TextKey | null =
    upgradeShown && state === 'installed'
      ? upgradeCheck === 'running'
        ? 'widgetUpgradeCheckStarted'
        : upgradeCheck === 'current'
          ? 'widgetUpgradeCheckCurrent'
          : upgradeCheck === 'upgraded'
            ? 'widgetUpgradeCheckUpgraded'
            : upgradeCheck === 'failed'
              ? 'widgetUpgradeCheckFailed'
              : null
      : null;

  return (
    <div className={`widget-box ${state === 'installed' ? 'widget-ok' : 'widget-warn'}`} data-state={state}>
      <p>
        {state === 'installed' ? '' : '⚠️ '}
        {t(WIDGET_NOTES[state])}
      </p>
      {outcomeKey ? <p className="widget-strong">{t(outcomeKey)}</p> : null}
      {upgradeWaits ? <p>{t('widgetUpgradeDeferredNote')}</p> : null}
      {reason !== null ? <p className="widget-reason">{formatText(t('widgetFailReason'), { r: reason })}</p> : null}
      {locked ? (
        <div className="widget-force">
          <p>{t('widgetForceIntro')}</p>
          {force === 'idle' ? (
            <button ref={forceButton} type="button" className="btn" disabled={gameRunning} onClick={() => setForce('confirm')}>
              {t('widgetForceButton')}
            </button>
          ) : (
            <div className="widget-confirm" role="group" aria-label={t('widgetForceButton')}>
              {apps.length > 0 ? (
                <>
                  <p>{t('widgetForceListTitle')}</p>
                  <ul className="widget-apps">
                    {apps.map((a) => (
                      <li key={a}>{a}</li>
                    ))}
                  </ul>
                  <p>{t('widgetForceListMore')}</p>
                </>
              ) : (
                <p>{t('widgetForceListUnknown')}</p>
              )}
              <p>{t('widgetForceUnsaved')}</p>
              <button ref={confirmButton} type="button" className="btn" disabled={gameRunning} onClick={() => void confirmForce()}>
                {t('widgetForceConfirm')}
              </button>{' '}
              <button
                type="button"
                className="btn"
                onClick={() => {
                  focusForce.current = true;
                  setForce('idle');
                }}
              >
                {t('widgetForceCancel')}
              </button>
            </div>
          )}
          {gameRunning ? <p>{t('widgetForceGameRunning')}</p> : null}
          {forceOutcome === 'not_in_use' ? <p>{t('widgetForceNotInUse')}</p> : forceOutcome === 'running' ? <p>{t('widgetInstallingNote')}</p> : null}
        </div>
      ) : null}
      {retryKey ? (
        <>
          <button type="button" className="btn" onClick={() => void reinstall()}>
            {t(retryKey)}
          </button>
          {state === 'deferred' ? <p className="muted">{t('widgetTryNowHint')}</p> : null}
        </>
      ) : null}
      {upgradeWaits ? (
        <>
          <button type="button" className="btn" onClick={() => void checkUpgrade()}>
            {t('widgetCheckNowButton')}
          </button>
          <p className="muted">{t('widgetUpgradeCheckHint')}</p>
        </>
      ) : null}
      {upgradeKey ? <p>{t(upgradeKey)}</p> : null}
      {notice ? (
        <p className={`widget-notice notice-${notice}`} data-notice={notice}>
          {notice === 'failed' ? watchText(lang, 'widgetReinstallFailed') : t(notice === 'started' ? 'widgetReinstallStarted' : 'widgetInstallingNote')}
        </p>
      ) : null}
      {state !== 'installed' ? (
        <>
          <p className="muted">{watchText(lang, 'windowedAdvice')}</p>
          <button type="button" className="btn" onClick={fixDisplayMode}>
            {watchText(lang, 'oneClickFix')}
          </button>
        </>
      ) : null}
    </div>
  );
}

function OptionRow(props: { id: Panel & string; emoji: string; title: string; sub: string; badge: string; open: boolean; onToggle: () => void }) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      props.onToggle();
    }
  };
  return (
    <div className="guide-option" role="button" tabIndex={0} aria-expanded={props.open} aria-controls={`guide-panel-${props.id}`} onClick={props.onToggle} onKeyDown={onKey}>
      <span className="guide-emoji">{props.emoji}</span>
      <span className="guide-option-text">
        <strong>{props.title}</strong>
        <span className="muted">{props.sub}</span>
      </span>
      <span className="badge">{props.badge}</span>
    </div>
  );
}

export function CoachCardGuide({ lang, widget, readWidgetStatus, fixDisplayMode, openPreview }: CoachCardGuideProps) {
  const [open, setOpen] = useState<Panel>(null);
  const w = (key: Parameters<typeof watchText>[1]) => watchText(lang, key);
  const toggle = (panel: Panel) => setOpen((current) => (current === panel ? null : panel));

  // The widget status is read when the full-screen panel opens, then every
  // 3 s while there is still something to wait for.
  const fullscreenOpen = open === 'fullscreen';
  useEffect(() => {
    if (fullscreenOpen) void readWidgetStatus();
  }, [fullscreenOpen, readWidgetStatus]);
  const polling = fullscreenOpen && keepPollingWidget(widget);
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => void readWidgetStatus(), WIDGET_POLL_MS);
    return () => clearInterval(timer);
  }, [polling, readWidgetStatus]);

  return (
    <div className="guide">
      <OptionRow id="borderless" emoji="🖥️" title={w('borderlessTitle')} sub={w('borderlessSub')} badge={w('recommended')} open={open === 'borderless'} onToggle={() => toggle('borderless')} />
      <div id="guide-panel-borderless" className="guide-panel" hidden={open !== 'borderless'} inert={open !== 'borderless'}>
        {open === 'borderless' ? (
          <>
            <p>{w('borderlessIntro')}</p>
            <ol>
              <li>{w('borderlessStep1')}</li>
              <li>{w('borderlessStep2')}</li>
            </ol>
            <p className="muted">{w('borderlessDone')}</p>
          </>
        ) : null}
      </div>
      <OptionRow id="fullscreen" emoji="🎮" title={w('fullscreenTitle')} sub={w('fullscreenSub')} badge="Game Bar" open={fullscreenOpen} onToggle={() => toggle('fullscreen')} />
      <div id="guide-panel-fullscreen" className="guide-panel" hidden={!fullscreenOpen} inert={!fullscreenOpen}>
        {fullscreenOpen ? (
          <>
            <WidgetBox lang={lang} widget={widget} readWidgetStatus={readWidgetStatus} fixDisplayMode={fixDisplayMode} />
            <p>{w('fullscreenIntro')}</p>
            <ol>
              <li>{w('fullscreenStep1')}</li>
              <li>{w('fullscreenStep2')}</li>
              <li>{w('fullscreenStep3')}</li>
              <li className="guide-key-step">
                <strong>{w('fullscreenStep4Label')}</strong> {w('fullscreenStep4')}
              </li>
              <li>{w('fullscreenStep5')}</li>
            </ol>
          </>
        ) : null}
      </div>
      <div className="guide-option" role="button" tabIndex={0} onClick={openPreview} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), openPreview())}>
        <span className="guide-emoji">👁️</span>
        <span className="guide-option-text">
          <strong>{w('previewTitle')}</strong>
          <span className="muted">{w('previewSub')}</span>
        </span>
        <span className="badge">{w('previewShow')}</span>
      </div>
    </div>
  );
}

// ---- the overlay preview ---------------------------------------------------------

export type PreviewPhase = 'hidden' | 'shown' | 'fading';

export interface OverlayPreviewState {
  phase: PreviewPhase;
  open: () => void;
  close: () => void;
}

/** The preview's state in the root view: shown for 10 s, then a 500 ms fade. */
export function useOverlayPreview(): OverlayPreviewState {
  const [phase, setPhase] = useState<PreviewPhase>('hidden');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const close = useCallback(() => {
    clearTimeout(timer.current);
    setPhase((p) => (p === 'hidden' ? p : 'fading'));
    timer.current = setTimeout(() => setPhase('hidden'), PREVIEW_FADE_MS);
  }, []);
  const open = useCallback(() => {
    clearTimeout(timer.current);
    setPhase('shown');
    timer.current = setTimeout(close, PREVIEW_SHOWN_MS);
  }, [close]);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { phase, open, close };
}

export function OverlayPreview({ lang, preview }: { lang: Lang; preview: OverlayPreviewState }) {
  if (preview.phase === 'hidden') return null;
  const w = (key: Parameters<typeof watchText>[1]) => watchText(lang, key);
  return (
    <div className={`overlay-preview preview-${preview.phase}`} onClick={preview.close} role="dialog" aria-label={w('previewTitle')}>
      <div className="preview-words" aria-hidden="true">
        {w('previewWord1').trim()}
        <span>{w('previewWord2')}</span>
      </div>
      <div className="preview-card" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="preview-close" aria-label={w('close')} onClick={preview.close}>
          ✕
        </button>
        <FeedbackCard
          lang={lang}
          round={7}
          won={false}
          score="8-6"
          death={w('sampleDeath')}
          bullets={[w('sampleBullet1'), w('sampleBullet2'), w('sampleBullet3'), w('sampleBullet4')]}
          plan={w('samplePlan')}
        />
      </div>
    </div>
  );
}
