// Addresses of the outside services, fixed when the pages are built (see the
// `define` in vite.config.ts; the build reads them from the environment).
// Empty means not configured: the feature that needs it stays off.
declare const __ORVEK_SETTINGS__: {
  assetUrl: string;
  websiteUrl: string;
  supportEmail: string;
  serviceUrl: string;
  accountUrl: string;
  accountKey: string;
};

export const settings: Readonly<typeof __ORVEK_SETTINGS__> = Object.freeze({ ...__ORVEK_SETTINGS__ });
