import { defineConfig } from '@playwright/test';

// Browser tests drive Debian's Chromium (no browser downloads) against a
// fresh build of the pages, served on loopback by the global set-up. Timers
// inside the pages run on page.clock, so no test waits for real time.
export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.e2e.ts',
  globalSetup: './e2e/global-setup.ts',
  fullyParallel: true,
  // Two browsers side by side fit the smallest CI machine (two cores); more
  // only starve each other and the preview server.
  workers: 2,
  forbidOnly: true,
  retries: 0,
  // Tests that load the whole signed-in page take the slow budget (test.slow()).
  timeout: 20_000,
  // A ceiling for a page to render or a routed answer to arrive on a loaded
  // machine, never a time rule: those are asserted on page.clock.
  expect: { timeout: 10_000 },
  reporter: [['list']],
  // Inside the ignored build folder, so failed runs leave nothing in the tree.
  outputDir: process.env.ORVEK_E2E_OUTPUT ?? '../build/e2e-results',
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: process.env.ORVEK_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
    serviceWorkers: 'block',
    trace: 'off',
  },
});
