// Addresses of the outside services. The program hands the pages its own
// website, support and service settings with the script API
// (`__ORVEK__.settings`), so the pages link, mail and post to what the back
// end allows; the rest, and all of them for pages served without the
// program, are fixed when the pages are built (see the `define` in
// vite.config.ts; the build reads them from the environment).
// Empty means not configured: the feature that needs it stays off.
import { shellApi } from './shell-api';

declare const __ORVEK_SETTINGS__: {
  assetUrl: string;
  websiteUrl: string;
  supportEmail: string;
  serviceUrl: string;
  accountUrl: string;
  accountKey: string;
};

type Settings = typeof __ORVEK_SETTINGS__;
const HANDED = ['websiteUrl', 'supportEmail', 'serviceUrl'] as const;

/** The values the program handed over, each only when it is a text. */
function handedSettings(): Partial<Settings> {
  const given = shellApi()?.settings;
  if (!given || typeof given !== 'object') return {};
  const out: Partial<Settings> = {};
  for (const key of HANDED) {
    const value = (given as Record<string, unknown>)[key];
    if (typeof value === 'string') out[key] = value.trim();
  }
  return out;
}

export const settings: Readonly<Settings> = Object.freeze({ ...__ORVEK_SETTINGS__, ...handedSettings() });

/** Whether the maker's web service (questions, support, ratings) has an address. */
export const isServiceConfigured = (): boolean => settings.serviceUrl !== '';
