// Page failures reported to the back end: each code at most once per page
// life, and only the five codes the back end accepts.
import { inShell, invoke } from './shell-api';

export const UI_ERROR_CODES = [
  'render',
  'window_error',
  'unhandled_rejection',
  'updater_check_error',
  'updater_install_error',
] as const;

export type UiErrorCode = (typeof UI_ERROR_CODES)[number];

class UiErrorReports {
  private readonly reported = new Set<string>();

  report(code: string): void {
    if (!(UI_ERROR_CODES as readonly string[]).includes(code) || this.reported.has(code) || !inShell()) return;
    this.reported.add(code);
    invoke('report_ui_error', { code }).catch(() => {});
  }

  resetForTest(): void {
    this.reported.clear();
  }
}

export const uiErrorReports = new UiErrorReports();

export function reportUiError(code: UiErrorCode): void {
  uiErrorReports.report(code);
}

/** Installed before the first render; render failures come through the root's hook. */
export function installErrorHooks(target: Window = window): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    if (String(event.message ?? '').includes('ResizeObserver loop')) return;
    reportUiError('window_error');
  });
  target.addEventListener('unhandledrejection', () => reportUiError('unhandled_rejection'));
}
