import { Component } from 'react';
import type { ErrorInfo, ReactNode } from 'react';
import { startLang } from './lang';
import { settings } from './settings';
import { shellText } from './shell-texts';
import { inShell, invoke } from './shell-api';
import { STORAGE_KEYS, readKey } from './storage';
import { reportUiError } from './ui-errors';
import { formatText } from './ui-texts';

interface State {
  failed: boolean;
  folderFailed: boolean;
}

/** Replaces the page when rendering below it fails. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false, folderFailed: false };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[Orvek] render failed:', error, info.componentStack);
    reportUiError('render');
  }

  private openLogFolder = async () => {
    try {
      if (!inShell()) throw new Error('not in shell');
      await invoke('open_log_folder');
    } catch {
      this.setState({ folderFailed: true });
    }
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    // The root view's state is gone with the failure: read the language afresh.
    const lang = startLang(readKey(STORAGE_KEYS.uiLang)).lang;
    const t = (key: Parameters<typeof shellText>[1]) => shellText(lang, key);
    const email = settings.supportEmail || (lang === 'en' ? 'support' : 'destek');
    return (
      <div className="error-page" role="alert">
        <h1>{t('errorTitle')}</h1>
        <p className="error-line">{formatText(t('errorLine'), { email })}</p>
        <div className="error-buttons">
          <button type="button" onClick={() => window.location.reload()}>
            {t('reload')}
          </button>
          <button type="button" onClick={this.openLogFolder}>
            {t('openLogFolder')}
          </button>
        </div>
        <p className="error-hint">{t('logHint')}</p>
        {this.state.folderFailed && <p className="error-folder-failed">{t('logFolderFailed')}</p>}
      </div>
    );
  }
}
