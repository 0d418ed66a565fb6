// The match clock and the statistics panel on a running demo range (tools/demo/run), as the range officer
// and the shooters see them: control's page starts a 15-minute preparation and sighting period for every
// lane, then the match period with the length of each lane's event; the lanes' screens and the view's
// tiles show the time left; lane N's statistics panel shows its group. Prints what it saw, one line each,
// and fails on the first thing that is not there.
//
//   node tools/demo/clock_check.mjs [--demo DIR] [--lane N] [--shots N]
//
// DIR is the demo folder (VOLARA_DEMO_DIR, else $TMPDIR/volara-demo). --shots is how many match shots lane
// N must have before its statistics are read. Opening control's page takes over from one open elsewhere.
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { demoAddress, demoOptions, desktopOpener, launchChromium, until } from './demo_pages.mjs'

const opt = demoOptions('node tools/demo/clock_check.mjs [--demo DIR] [--lane N] [--shots N]', { lane: 4, shots: 3 })
const address = (folder) => demoAddress(opt.demo, folder)

const lanes = [1, 2, 3, 4].filter((t) => existsSync(join(opt.demo, `lane${t}`, 'url')))
const seen = (what) => console.log(`[clock-check] ${what}`)

const text = async (locator) => ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim()

const browser = await launchChromium()
try {
  const open = await desktopOpener(browser)

  const control = await open(`${address('control')}#/control`)
  await control.getByRole('button', { name: 'ブローカー接続済み' }).waitFor({ timeout: 30_000 })
  const row = (t) => control.locator(`tr[data-target="${t}"]`)
  for (const t of lanes) await row(t).locator('.badge.red').first().waitFor({ state: 'detached', timeout: 30_000 })
  seen(`control: lanes ${lanes.join(', ')} on the network`)

  // The range officer ticks every lane and opens the clock.
  await control.getByRole('button', { name: '標的をすべて選択', exact: true }).click()
  const dialog = control.getByTestId('clock-dialog')
  const minutes = dialog.getByLabel('時間(分)')
  const startPeriod = async (period) => {
    await control.getByTestId('clock-button').click()
    await dialog.waitFor()
    if (period !== '準備・試射') {
      await dialog.locator('.n-base-selection').click()
      await control.locator('.n-base-select-option', { hasText: period }).click()
    }
    await control.waitForTimeout(500) // the length offered comes from the first lane's event
    const offered = await minutes.inputValue()
    seen(`control: clock dialog for ${await text(dialog.locator('p').first())}, ${period} offered ${offered} minutes`)
    await dialog.getByTestId('clock-start').click()
    await dialog.waitFor({ state: 'hidden' })
    return offered
  }
  const controlTimes = async (period) => {
    const out = []
    for (const t of lanes) {
      const clock = row(t).getByTestId('match-clock')
      await until(
        control,
        `control's row ${t} showed no ${period}`,
        async () => (await clock.count()) > 0 && (await text(clock)).includes(period),
        15_000,
      )
      out.push(`${t} ${await text(clock)}`)
    }
    return out.join(' | ')
  }

  const sighting = await startPeriod('準備・試射')
  if (sighting !== '15') throw new Error(`preparation and sighting offered ${sighting} minutes, not 15`)
  seen(`control table, time left: ${await controlTimes('準備・試射')}`)

  const laneOf = async (t) => open(address(`lane${t}`))
  const lanePages = new Map()
  for (const t of lanes) lanePages.set(t, await laneOf(t))
  for (const [t, page] of lanePages) {
    const clock = page.getByTestId('match-clock')
    await until(
      page,
      `lane ${t} showed no clock`,
      async () => (await clock.count()) > 0 && (await text(clock)).includes('準備・試射'),
      15_000,
    )
    seen(`lane ${t} screen: "${await text(clock)}" (level ${await clock.getAttribute('data-level')})`)
  }
  const view = await open(address('view'))
  const viewTimes = async (period) => {
    const tiles = view.locator('.tile')
    await tiles.first().waitFor({ timeout: 15_000 })
    const out = []
    for (const t of lanes) {
      const clock = view.locator(`.tile[data-target="${t}"]`).getByTestId('match-clock')
      await until(view, `view tile ${t} showed no clock`, async () => (await clock.count()) > 0, 15_000)
      out.push(`${t} ${await text(clock.getByTestId('clock-time'))}`)
    }
    seen(`view tiles during ${period}, time left: ${out.join(' | ')}`)
  }
  await viewTimes('準備・試射')

  const match = await startPeriod('本射')
  seen(`control table, time left: ${await controlTimes('本射')}`)
  for (const [t, page] of lanePages) {
    const clock = page.getByTestId('match-clock')
    await until(page, `lane ${t} showed no match period`, async () => (await text(clock)).includes('本射'), 15_000)
    seen(`lane ${t} screen: "${await text(clock)}" (level ${await clock.getAttribute('data-level')})`)
  }
  await viewTimes('本射')
  if (!/^\d+$/.test(match)) throw new Error(`the match period offered "${match}"`)

  // The shooter of lane N opens the statistics with the STATS button once a few match shots are in.
  const lane = lanePages.get(opt.lane)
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
  await lane.getByTestId('stats-button').click()
  const group = lane.getByTestId('stats-match')
  await group.waitFor({ timeout: 10_000 })
  const figures = {}
  for (const id of ['mpi', 'spread', 'mean-radius', 'average', 'pace']) figures[id] = await text(group.getByTestId(id))
  seen(
    `lane ${opt.lane} statistics: ${await text(group.locator('.title'))}, ` +
      Object.entries(figures)
        .map(([k, v]) => `${k} ${v}`)
        .join(', '),
  )
  const marker = lane.getByTestId('mpi-marker')
  seen(`lane ${opt.lane} face: mean point of impact marked at ${await marker.getAttribute('transform')}`)
} finally {
  await browser.close()
}
