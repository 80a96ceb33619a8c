// How the page was loaded, for the back end's check of a running watch: a
// reload the player asked for with F5 or Ctrl/Cmd+R counts as "key" for 5 s.
const RELOAD_KEY_TS = 'orvek_reload_key_ts';
const KEY_RELOAD_WINDOW_MS = 5000;

function takeReloadKeyTime(): number | null {
  try {
    const text = window.sessionStorage.getItem(RELOAD_KEY_TS);
    window.sessionStorage.removeItem(RELOAD_KEY_TS);
    if (text === null) return null;
    const value = Number(text);
    return Number.isFinite(value) ? value : null;
  } catch {
    return null;
  }
}

export function navigationKind(now: number = Date.now()): string {
  const entry = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  const type = entry?.type ?? 'other';
  const keyAt = takeReloadKeyTime();
  if (type === 'reload') {
    return keyAt !== null && now - keyAt >= 0 && now - keyAt <= KEY_RELOAD_WINDOW_MS ? 'key' : 'reload';
  }
  return type === 'navigate' || type === 'back_forward' ? type : 'other';
}

export function installReloadKeyListener(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'F5' || ((e.ctrlKey || e.metaKey) && (e.key === 'r' || e.key === 'R'))) {
      try {
        window.sessionStorage.setItem(RELOAD_KEY_TS, String(Date.now()));
      } catch {
        // Counted as a plain reload then.
      }
    }
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
