// Screenshots of a running demo range (tools/demo/run, headless) for the README: lane 1, control's target
// control screen and the spectator view, each in a 1280 x 800 Chromium page once shots have arrived.
//
//   node tools/demo/screenshots.mjs [--demo DIR] [--out docs/images] [--lane N] [--shots N]
//
// DIR is the demo folder (VOLARA_DEMO_DIR, else $TMPDIR/volara-demo); the pages' addresses are read from the
// programs' output there. --shots is how many match shots lane N must have before the pictures are taken.
// Opening control's page takes over from a control page open elsewhere (control admits one page).
import { existsSync, readFileSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { chromium } from 'playwright-core'

const opt = {
  demo: process.env.VOLARA_DEMO_DIR ?? join(process.env.TMPDIR ?? tmpdir(), 'volara-demo'),
  out: 'docs/images',
  lane: 1,
  shots: 3,
}
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '')
  if (!(key in opt) || process.argv[i + 1] === undefined) {
    console.error('usage: node tools/demo/screenshots.mjs [--demo DIR] [--out DIR] [--lane N] [--shots N]')
    process.exit(2)
  }
  opt[key] = typeof opt[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1]
}

// The address a headless program printed into its output file.
function address(file) {
  const path = join(opt.demo, file)
  const text = existsSync(path) ? readFileSync(path, 'utf8') : ''
  const m = /^VOLARA_URL (\S+)$/m.exec(text)
  if (!m) throw new Error(`no VOLARA_URL line in ${path}: is the demo running headless?`)
  return m[1]
}

const urls = {
  lane: address(`lane${opt.lane}/lane.log`),
  control: address('control/control.log'),
  view: address('view/view.log'),
}

const browser = await chromium.launch({
  executablePath: process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ja-JP' })
  const open = async (url) => {
    const page = await context.newPage()
    await page.goto(url)
    return page
  }

  // Lane: wait for the match shots in its shot list.
  const lane = await open(urls.lane)
  const matchRows = lane.getByTestId('shot-list').locator('tbody tr').filter({ hasNotText: /^\s*SS/ })
  const deadline = Date.now() + 180_000
  while ((await matchRows.count()) < opt.shots) {
    if (Date.now() > deadline) throw new Error(`lane ${opt.lane} has fewer than ${opt.shots} match shots after 3 minutes`)
    await lane.waitForTimeout(1000)
  }

  // Control: the target control screen with every lane on the network.
  const control = await open(`${urls.control}#/control`)
  await control.getByRole('button', { name: 'ブローカー接続済み' }).waitFor({ timeout: 15_000 }).catch(() => {})
  for (const row of await control.locator('tr[data-target]').all()) {
    await row.locator('.badge.red').first().waitFor({ state: 'detached', timeout: 15_000 }).catch(() => {})
  }

  // View: four tiles with their totals.
  const view = await open(urls.view)
  await view.locator('.tile [data-part="total"]').nth(3).waitFor({ timeout: 15_000 })

  // A moment for every page to draw the latest shot and the score it changed.
  await lane.waitForTimeout(1500)
  for (const [name, page] of Object.entries({ lane, control, view })) {
    const file = resolve(opt.out, `demo-${name}.png`)
    await page.screenshot({ path: file })
    console.log(`${file} (${Math.round(statSync(file).size / 1024)} KB)`)
  }
} finally {
  await browser.close()
}
