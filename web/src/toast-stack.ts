// The notices in the top-right corner: the page's own (one per code, a newer
// one replaces the older) and the back end's "error-toast" events (several of
// one code may stand, but a burst within 2 s is folded into the first).
// Times are the page clock's (Date.now), so tests move them with a fake clock.

export type Severity = 'error' | 'warning' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  code: string;
  title: string;
  message: string;
  severity: Severity;
  /** Seconds, as the back end sent them; only from "error-toast". */
  retryAfter?: number;
  expiresAt: number;
  receivedAt: number;
  action?: ToastAction;
}

export interface PageNotice {
  code: string;
  title: string;
  message: string;
  severity: Severity;
  durationMs: number;
  action?: ToastAction;
}

export const MAX_TOASTS = 6;
export const PRUNE_INTERVAL_MS = 250;
export const DEDUPE_WINDOW_MS = 2000;
const RETRY_CAP_S = 120;
const RETRY_MARGIN_MS = 1500;

/** Codes whose retry time is a day's quota, not a countdown worth showing. */
const NO_COUNTDOWN_CODES = new Set(['ai_rate_limit_daily']);

function baseDurationMs(code: string, severity: unknown): number {
  if (code === 'quota_exceeded') return 45000;
  if (code === 'close_minimized') return 20000;
  return severity === 'error' ? 6000 : 5000;
}

/** How long an "error-toast" notice stands: the retry, capped, plus a margin. */
export function errorToastDurationMs(code: string, severity: unknown, retryAfter: unknown): number {
  const base = baseDurationMs(code, severity);
  const retry = typeof retryAfter === 'number' && retryAfter > 0 ? Math.min(retryAfter, RETRY_CAP_S) : 0;
  return retry > 0 ? Math.max(base, retry * 1000 + RETRY_MARGIN_MS) : base;
}

/** Seconds left until a retry, or null when the notice shows no countdown. */
export function countdownSeconds(toast: Toast, now: number): number | null {
  if (NO_COUNTDOWN_CODES.has(toast.code) || !(typeof toast.retryAfter === 'number' && toast.retryAfter > 0)) return null;
  return Math.max(0, Math.ceil((toast.receivedAt + toast.retryAfter * 1000 - now) / 1000));
}

function isSeverity(value: unknown): value is Severity {
  return value === 'error' || value === 'warning' || value === 'info';
}

const asText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export type ErrorToastOutcome = 'added' | 'deduped' | 'ignored';

export class ToastStack {
  private toasts: readonly Toast[] = [];
  private nextId = 1;
  private nowMs: number;
  private changes = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: () => number = () => Date.now()) {
    this.nowMs = clock();
  }

  list(): readonly Toast[] {
    return this.toasts;
  }

  /** Grows with every change and pruning tick (the views' snapshot). */
  version = (): number => this.changes;

  /** The "now" of the countdowns, moved by every pruning tick. */
  now(): number {
    return this.nowMs;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  show(notice: PageNotice): number {
    const now = (this.nowMs = this.clock());
    const toast: Toast = {
      id: this.nextId++,
      code: notice.code,
      title: notice.title,
      message: notice.message,
      severity: notice.severity,
      receivedAt: now,
      expiresAt: now + notice.durationMs,
      action: notice.action,
    };
    this.replace([...this.toasts.filter((t) => t.code !== notice.code), toast]);
    return toast.id;
  }

  /** An "error-toast" payload from the back end. */
  fromEvent(payload: unknown): ErrorToastOutcome {
    if (typeof payload !== 'object' || payload === null) return 'ignored';
    const p = payload as Record<string, unknown>;
    const code = asText(p.code);
    if (!code) return 'ignored';
    const now = this.clock();
    if (this.toasts.some((t) => t.code === code && now - t.receivedAt < DEDUPE_WINDOW_MS)) {
      console.log('[error-toast] deduped within 2s:', code);
      return 'deduped';
    }
    this.nowMs = now;
    const retryAfter = typeof p.retry_after === 'number' && Number.isFinite(p.retry_after) ? p.retry_after : undefined;
    const toast: Toast = {
      id: this.nextId++,
      code,
      title: asText(p.title) || 'ORVEK',
      message: asText(p.message) ?? '',
      severity: isSeverity(p.severity) ? p.severity : 'error',
      retryAfter,
      receivedAt: now,
      expiresAt: now + errorToastDurationMs(code, p.severity, p.retry_after),
    };
    this.replace([...this.toasts, toast]);
    return 'added';
  }

  dismiss(id: number): void {
    if (this.toasts.some((t) => t.id === id)) this.replace(this.toasts.filter((t) => t.id !== id));
  }

  dismissCode(code: string): void {
    if (this.toasts.some((t) => t.code === code)) this.replace(this.toasts.filter((t) => t.code !== code));
  }

  prune(): void {
    this.nowMs = this.clock();
    const live = this.toasts.filter((t) => t.expiresAt > this.nowMs);
    this.replace(live.length > MAX_TOASTS ? live.slice(live.length - MAX_TOASTS) : live, true);
  }

  /** Stops the pruning timer; the page calls it when the root view goes. */
  dispose(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.listeners.clear();
  }

  private replace(next: readonly Toast[], tick = false): void {
    const changed = next.length !== this.toasts.length || next.some((t, i) => t !== this.toasts[i]);
    this.toasts = next;
    // The timer runs only while something is listed.
    if (next.length > 0 && this.timer === undefined) {
      this.timer = setInterval(() => this.prune(), PRUNE_INTERVAL_MS);
    } else if (next.length === 0 && this.timer !== undefined) {
      clearInterval(this.timer);
      this.timer = undefined;
    }
    if (!changed && !tick) return;
    this.changes++;
    for (const listener of Array.from(this.listeners)) listener();
  }
}
