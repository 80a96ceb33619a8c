// Typed access to the shell's script API (`window.__ORVEK__`), which the
// program puts into every page it serves. In a plain browser, or in the
// bridge copy of the overlay page, the API is absent: inShell() says so and
// the calls reject with NOT_IN_SHELL.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface OrvekShellApi {
  core: {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  event: {
    listen(event: string, handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
  };
  window: {
    readonly label: string;
    show(): Promise<void>;
    hide(): Promise<void>;
    minimize(): Promise<void>;
  };
  /** The program's settings the pages need (website, support, service); absent from older shells. */
  readonly settings?: Readonly<Record<string, unknown>>;
}

declare global {
  interface Window {
    __ORVEK__?: OrvekShellApi;
  }
}

export const NOT_IN_SHELL = 'not running inside the Orvek shell';

export function shellApi(): OrvekShellApi | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVEK__;
}

export function inShell(): boolean {
  return shellApi() !== undefined;
}

function required(): OrvekShellApi {
  const api = shellApi();
  if (!api) throw NOT_IN_SHELL;
  return api;
}

/** Calls a command; resolves with its reply, rejects with its error text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await required().core.invoke(command, args)) as T;
}

/** Hears an event sent to this page's window (or to all windows). */
export async function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return required().event.listen(event, handler as (event: ShellEvent) => void);
}

/** Sends an event to the pages of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  return required().event.emit(event, payload);
}

/** The label of the window this page is shown in ("main", "overlay"). */
export function windowLabel(): string | undefined {
  return shellApi()?.window.label;
}

/** The program's version, as the shell's configuration states it. */
export async function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Starts the program afresh (after an installed update). */
export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

/** What the shell's updater found: a signed release newer than this program. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

/** Download progress, sent as the event "updater-download" while installing. */
export type DownloadEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength?: number }
  | { event: 'Finished' };

export const UPDATER_DOWNLOAD_EVENT = 'updater-download';

/** Asks the shell's updater for a release; null when there is none. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  return (await invoke<UpdateInfo | null>('plugin:updater|check')) ?? null;
}

/** Downloads, verifies and installs the release the last check found. */
export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent>(UPDATER_DOWNLOAD_EVENT, (e) => onEvent(e.payload));
  try {
    await invoke('plugin:updater|download_and_install');
  } finally {
    unlisten();
  }
}
