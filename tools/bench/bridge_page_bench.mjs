// Events per second from Emit to a real page (Debian's Chromium through playwright-core), checked in order with
// none lost, and call round trips (fetch from the page) p50/p99. Uses bridge-testapp and its own page.
//
//   node tools/bench/bridge_page_bench.mjs <bin dir> [events=50000] [calls=2000]
import { chromium } from 'playwright-core'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

const [binDir = 'build/bin', eventsArg = '50000', callsArg = '2000'] = process.argv.slice(2)
const events = Number(eventsArg)
const calls = Number(callsArg)
const sandbox = mkdtempSync(join(tmpdir(), 'volara-bench-'))
const app = spawn(join(binDir, 'bridge-testapp'), ['--headless'], {
  env: { ...process.env, PROGRAMDATA: sandbox, TMPDIR: sandbox },
  stdio: ['ignore', 'pipe', 'inherit'],
  detached: true,
})
const url = await new Promise((resolve, reject) => {
  createInterface({ input: app.stdout }).on('line', (line) => {
    const m = /^VOLARA_URL (\S+)/.exec(line)
    if (m) resolve(m[1])
  })
  app.once('exit', (code) => reject(new Error(`bridge-testapp exited with ${code}`)))
})

const profile = mkdtempSync(join(tmpdir(), 'volara-bench-chromium-'))
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu'],
})
try {
  let page
  // One event a message (any EventSource client), then batches (batch=1, as the programs' pages ask).
  for (const [mode, address] of [
    ['one a message', url],
    ['batched', `${url}&batch=1`],
  ]) {
    if (page) await page.close()
    page = await context.newPage()
    await page.goto(address)
    await page.waitForFunction(() => window.bridgeTest && window.bridgeTest.open)
    const eventResult = await page.evaluate(async (n) => {
      const t = window.bridgeTest
      const start = performance.now()
      await t.call('test.TestApi.Emit', [n])
      while (t.ticks < n) await new Promise((r) => setTimeout(r, 5))
      return { ms: performance.now() - start, ticks: t.ticks, ordered: t.ordered }
    }, events)
    console.log(
      `events to a page (${mode}): ${eventResult.ticks}/${events} in ${(eventResult.ms / 1000).toFixed(3)} s, ` +
        `${Math.round((events / eventResult.ms) * 1000)} events/s, ${eventResult.ordered ? 'in order' : 'OUT OF ORDER'}`,
    )
  }

  const times = await page.evaluate(async (n) => {
    const out = []
    for (let i = 0; i < n; i++) {
      const t0 = performance.now()
      await window.bridgeTest.call('test.TestApi.Echo', ['01JFB8Z3Q4W5E6R7T8Y9U0I1O2'])
      out.push(performance.now() - t0)
    }
    return out
  }, calls)
  times.sort((a, b) => a - b)
  const pct = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))]
  console.log(`calls from a page: ${calls}, p50 ${pct(0.5).toFixed(2)} ms, p99 ${pct(0.99).toFixed(2)} ms`)
} finally {
  await context.close()
  try {
    process.kill(-app.pid, 'SIGTERM')
  } catch {
    // already gone
  }
  rmSync(profile, { recursive: true, force: true })
  rmSync(sandbox, { recursive: true, force: true })
}
