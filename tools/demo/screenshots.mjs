// Screenshots of a running demo range (tools/demo/run) for the README: lane 1, control's target
// control screen and the spectator view, each in a 1280 x 800 Chromium page once shots have arrived, and the
// results website's ranking and shooter pages on a 390 x 844 phone.
//
//   node tools/demo/screenshots.mjs [--demo DIR] [--out docs/images] [--lane N] [--shots N]
//
// DIR is the demo folder (VOLARA_DEMO_DIR, else $TMPDIR/volara-demo), where every program left its address.
// --shots is how many match shots lane N must have before the pictures are taken.
// Opening control's page takes over from a control page open elsewhere (control admits one page).
import { statSync } from 'node:fs'
import { resolve } from 'node:path'
import { demoAddress, demoOptions, desktopOpener, launchChromium, until } from './demo_pages.mjs'

const opt = demoOptions('node tools/demo/screenshots.mjs [--demo DIR] [--out DIR] [--lane N] [--shots N]', {
  out: 'docs/images',
  lane: 1,
  shots: 3,
})
const address = (folder) => demoAddress(opt.demo, folder)

const urls = {
  lane: address(`lane${opt.lane}`),
  control: address('control'),
  view: address('view'),
  results: address('results'),
}

const browser = await launchChromium()

async function shoot(name, page) {
  const file = resolve(opt.out, `demo-${name}.png`)
  await page.screenshot({ path: file })
  console.log(`${file} (${Math.round(statSync(file).size / 1024)} KB)`)
}

try {
  const open = await desktopOpener(browser)

  // Lane: enough match shots in its shot list, taken while the latest one is shown (a pistol target's
  // next aim clears it).
  const lane = await open(urls.lane)
  const matchRows = lane
    .getByTestId('shot-list')
    .locator('tbody tr')
    .filter({ hasNotText: /^\s*SS/ })
  await until(
    lane,
    `lane ${opt.lane} had no ${opt.shots} match shots`,
    async () => (await matchRows.count()) >= opt.shots,
    300_000,
  )
  await until(lane, `lane ${opt.lane} showed no latest shot`, () => lane.locator('.latest-number').isVisible(), 30_000)
  await lane.waitForTimeout(300)
  await shoot('lane', lane)

  // Control: the target control screen, connected, with every lane on the network.
  const control = await open(`${urls.control}#/control`)
  await control.getByRole('button', { name: 'ブローカー接続済み' }).waitFor({ timeout: 15_000 })
  for (const row of await control.locator('tr[data-target]').all()) {
    await row.locator('.badge.red').first().waitFor({ state: 'detached', timeout: 15_000 })
  }
  await shoot('control', control)

  // View: every tile with its total and a shot that came in since the page opened, zoomed to it.
  const view = await open(urls.view)
  const tiles = view.locator('.tile')
  await tiles.locator('[data-part="total"]').first().waitFor({ timeout: 15_000 })
  // Every lane reports once a second: after a few seconds each one has its tile.
  await view.waitForTimeout(3000)
  const tileCount = await tiles.count()
  const allShow = async () => (await tiles.locator('[data-part="latest"]').count()) === tileCount
  await until(
    view,
    'the view never showed a shot on every tile',
    async () => {
      if (!(await allShow())) return false
      await view.waitForTimeout(600)
      return allShow()
    },
    90_000,
  )
  await shoot('view', view)

  // Results on a phone: the first event's ranking once shooters have started, then the leader's page.
  const phone = await browser.newContext({
    viewport: { width: 390, height: 844 },
    locale: 'ja-JP',
    isMobile: true,
    hasTouch: true,
  })
  const results = await phone.newPage()
  await results.goto(urls.results)
  await results.getByTestId('event-link').first().click()
  await until(
    results,
    'the ranking showed no started shooter',
    async () => (await results.locator('tr[data-testid="standing"]:not(.waiting)').count()) > 0,
    60_000,
  )
  await shoot('results-ranking', results)
  await results.getByTestId('standing').first().locator('a.name').click()
  await results.locator('.face svg').waitFor({ timeout: 15_000 })
  await results.waitForTimeout(500)
  await shoot('results-shooter', results)
} finally {
  await browser.close()
}
