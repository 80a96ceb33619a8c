import { StrictMode } from 'react';
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from './ErrorBoundary';
import { installErrorHooks, reportUiError } from './ui-errors';

/** Renders the main window's content with the error hooks and the error page in place. */
export function mountMainWindow(element: HTMLElement, content: ReactNode): void {
  installErrorHooks();
  createRoot(element, {
    onUncaughtError: (error) => {
      console.error('[Orvek] uncaught render error:', error);
      reportUiError('render');
    },
  }).render(
    <StrictMode>
      <ErrorBoundary>{content}</ErrorBoundary>
    </StrictMode>,
  );
}
