// Browser tests drive the real programs in --headless mode through Debian's Chromium; no browser is ever
// downloaded. Programs and browser are started by the fixtures in fixtures.ts.
import { defineConfig } from '@playwright/test'

export default defineConfig({
  testDir: '.',
  testMatch: '**/*.spec.ts',
  outputDir: '../test-results',
  // Sanitized builds start slowly and two cores are shared by everything: one test at a time.
  workers: 1,
  fullyParallel: false,
  // A test that fails once shows a fault or a race: no retries.
  retries: 0,
  timeout: 90_000,
  expect: { timeout: 10_000 },
  reporter: [['list']],
  forbidOnly: Boolean(process.env.CI),
})
