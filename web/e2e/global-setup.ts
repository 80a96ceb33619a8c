import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build, preview } from 'vite';
import { ACCOUNT_KEY, ACCOUNT_URL, SERVICE_URL, WEBSITE_URL } from './account-stub';

// Builds the pages into a private folder (never web/dist, which other builds
// of the tree write at the same time) and serves it on a free loopback port.
// The address reaches the test workers through ORVEK_E2E_URL.
export default async function globalSetup(): Promise<() => Promise<void>> {
  const root = resolve(import.meta.dirname, '..');
  const outDir = await mkdtemp(join(tmpdir(), 'orvek-e2e-'));
  // The services the pages talk to, answered per test by the stubs the tests
  // route (account-stub.ts); nothing listens on these ports.
  process.env.ORVEK_ACCOUNT_URL = ACCOUNT_URL;
  process.env.ORVEK_ACCOUNT_KEY = ACCOUNT_KEY;
  process.env.ORVEK_WEBSITE_URL = WEBSITE_URL;
  process.env.ORVEK_SERVICE_URL = SERVICE_URL;
  const settings = {
    root,
    configFile: join(root, 'vite.config.ts'),
    logLevel: 'warn' as const,
    build: {
      outDir,
      emptyOutDir: true,
      // Added to the pages of the config: a test-only page under e2e/pages.
      rollupOptions: { input: { 'render-error': join(root, 'e2e/pages/render-error.html') } },
    },
  };
  await build(settings);
  const server = await preview({ ...settings, preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false } });
  const url = server.resolvedUrls?.local[0];
  if (!url) throw new Error('the preview server has no loopback address');
  process.env.ORVEK_E2E_URL = url.replace(/\/$/, '');
  process.env.ORVEK_E2E_DIST = outDir;

  // The pages as a build without any outside service configured (as the
  // program's own build is unless told otherwise): what a player meets then.
  const bareDir = await mkdtemp(join(tmpdir(), 'orvek-e2e-bare-'));
  for (const name of ['ORVEK_ACCOUNT_URL', 'ORVEK_ACCOUNT_KEY', 'ORVEK_WEBSITE_URL', 'ORVEK_SERVICE_URL', 'ORVEK_SUPPORT_EMAIL', 'ORVEK_ASSET_URL']) {
    process.env[name] = '';
  }
  const bare = { ...settings, build: { outDir: bareDir, emptyOutDir: true } };
  await build(bare);
  const bareServer = await preview({ ...bare, preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false } });
  const bareUrl = bareServer.resolvedUrls?.local[0];
  if (!bareUrl) throw new Error('the preview server has no loopback address');
  process.env.ORVEK_E2E_BARE_URL = bareUrl.replace(/\/$/, '');
  return async () => {
    await server.close();
    await bareServer.close();
    await rm(outDir, { recursive: true, force: true });
    await rm(bareDir, { recursive: true, force: true });
  };
}
