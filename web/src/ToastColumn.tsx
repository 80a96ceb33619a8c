import { useSyncExternalStore } from 'react';
import type { Lang } from './lang';
import { shellText } from './shell-texts';
import { countdownSeconds } from './toast-stack';
import type { Toast, ToastStack } from './toast-stack';
import { formatText } from './ui-texts';

function colourOf(toast: Toast): string {
  if (toast.code === 'quota_exceeded' || toast.severity === 'info') return '#22D3EE';
  if (toast.severity === 'warning') return '#F59E0B';
  return '#FF4655';
}

function ToastCard({ toast, now, lang, stack }: { toast: Toast; now: number; lang: Lang; stack: ToastStack }) {
  const colour = colourOf(toast);
  const remaining = countdownSeconds(toast, now);
  return (
    <div
      className="toast"
      role="status"
      data-code={toast.code}
      style={{ borderColor: `${colour}55`, borderLeftColor: colour }}
    >
      <div className="toast-head">
        <strong className="toast-title" style={{ color: colour }}>
          {toast.title}
        </strong>
        <button type="button" className="toast-close" aria-label={shellText(lang, 'dismiss')} onClick={() => stack.dismiss(toast.id)}>
          ✕
        </button>
      </div>
      {toast.message && <div className="toast-message">{toast.message}</div>}
      {remaining !== null && (
        <div className="toast-countdown" style={{ color: remaining > 0 ? colour : '#10b981' }}>
          {remaining > 0 ? formatText(shellText(lang, 'retryIn'), { r: remaining }) : shellText(lang, 'retryNow')}
        </div>
      )}
      {toast.action && (
        <button
          type="button"
          className="toast-action"
          style={{ color: colour, background: `${colour}20` }}
          onClick={() => {
            const action = toast.action!;
            stack.dismiss(toast.id);
            action.onClick();
          }}
        >
          {toast.action.label}
        </button>
      )}
    </div>
  );
}

export function ToastColumn({ stack, lang }: { stack: ToastStack; lang: Lang }) {
  useSyncExternalStore(stack.subscribe, stack.version);
  const toasts = stack.list();
  const now = stack.now();
  return (
    <div className="toast-column" aria-live="polite">
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} now={now} lang={lang} stack={stack} />
      ))}
    </div>
  );
}
