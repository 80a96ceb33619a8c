import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { overlayPage } from './src/overlay-build';

// Build-time addresses of the outside services (src/settings.ts). Only these
// named values reach the bundle, never the rest of the environment. An
// address must be https, or plain http on loopback (tests).
function setting(name: string): string {
  const value = process.env[name]?.trim() ?? '';
  if (value && name.endsWith('_URL') && !/^(https:\/\/|http:\/\/(127\.0\.0\.1|localhost)(:\d+)?(\/|$))/.test(value)) {
    throw new Error(`${name} must be an https address (plain http only on loopback)`);
  }
  return value;
}
const settings = {
  assetUrl: setting('ORVEK_ASSET_URL'),
  websiteUrl: setting('ORVEK_WEBSITE_URL'),
  supportEmail: setting('ORVEK_SUPPORT_EMAIL'),
  serviceUrl: setting('ORVEK_SERVICE_URL'),
  accountUrl: setting('ORVEK_ACCOUNT_URL'),
  // The account service's publishable key: meant to ship inside pages.
  accountKey: setting('ORVEK_ACCOUNT_KEY'),
};

// Both pages are served by the program from assets compiled into it, so the
// build must be self-contained: relative asset URLs, no external fetches.
export default defineConfig({
  plugins: [react(), overlayPage()],
  base: './',
  define: { __ORVEK_SETTINGS__: JSON.stringify(settings) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        overlay: resolve(import.meta.dirname, 'overlay.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
