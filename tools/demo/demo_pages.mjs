// What the scripts that drive a running demo range (tools/demo/run) through Chromium share: their options,
// the page addresses the programs left in the demo folder, the browser, and waiting on what a page shows.
import { existsSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

// `defaults` with the demo folder added (VOLARA_DEMO_DIR, else $TMPDIR/volara-demo), overridden by
// "--name value" pairs from the command line; a name not among them prints `usage` and exits.
export function demoOptions(usage, defaults) {
  const opt = { demo: process.env.VOLARA_DEMO_DIR ?? join(process.env.TMPDIR ?? tmpdir(), 'volara-demo'), ...defaults }
  for (let i = 2; i < process.argv.length; i += 2) {
    const key = process.argv[i].replace(/^--/, '')
    if (!(key in opt) || process.argv[i + 1] === undefined) {
      console.error(`usage: ${usage}`)
      process.exit(2)
    }
    opt[key] = typeof opt[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1]
  }
  return opt
}

// The page address (with its token) that the demo had a program write into its folder.
export function demoAddress(demo, folder) {
  const path = join(demo, folder, 'url')
  if (!existsSync(path)) throw new Error(`no ${path}: is the demo range running?`)
  return readFileSync(path, 'utf8').trim()
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  })
}

// Opens addresses as pages of one 1280 x 800 desktop window.
export async function desktopOpener(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ja-JP' })
  return async (url) => {
    const page = await context.newPage()
    await page.goto(url)
    return page
  }
}

// Polls `check` every 200 ms until it holds; fails with `what` after `ms`.
export async function until(page, what, check, ms) {
  const deadline = Date.now() + ms
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} within ${ms / 1000} s`)
    await page.waitForTimeout(200)
  }
}
