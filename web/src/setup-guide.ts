// The three-step setup guide's stored state: open at every page start until
// it has been finished once.
import { STORAGE_KEYS, writeKey } from './storage';

export const GUIDE_STEPS = 3;
export type GuideStep = 0 | 1 | 2;

/** Open unless finished; a storage that cannot be read counts as finished, so a broken store never traps the user in the guide. */
export function guideOpenAtStart(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage()): boolean {
  if (!storage) return false;
  try {
    return storage.getItem(STORAGE_KEYS.onboarded) !== 'done';
  } catch {
    return false;
  }
}

export const markGuideDone = () => writeKey(STORAGE_KEYS.onboarded, 'done');

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
