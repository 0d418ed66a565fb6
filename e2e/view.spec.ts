// The spectator view against our broker, with lanes played over MQTT.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { expect, test, type RunningProgram, type Volara } from './fixtures'
import { startBroker } from './broker'
import { FakeLanes, viewDataFolder } from './view_lanes'

interface Range {
  lanes: FakeLanes
  view: RunningProgram
  dataDir: string
}

let range: Range | undefined

async function openRange(
  volara: Volara,
  page: Page,
  viewTargets: string,
  viewRows = 2,
  showMpi = false,
): Promise<Range> {
  const { port } = await startBroker(volara)
  const lanes = await FakeLanes.connect(port)
  const dataDir = viewDataFolder(
    mkdtempSync(join(tmpdir(), 'volara-e2e-view-data-')),
    port,
    viewTargets,
    viewRows,
    showMpi,
  )
  const view = await volara.start('view', { programData: dataDir })
  await volara.open(view, page)
  range = { lanes, view, dataDir }
  return range
}

test.afterEach(async () => {
  if (!range) return
  await range.lanes.close()
  await range.view.stop()
  rmSync(range.dataDir, { recursive: true, force: true })
  range = undefined
})

// What a tile's overlay shows at a point of the face (drawing units, y down): the colour of the most opaque
// pixel around it, as '#rrggbb', or '' where nothing is drawn.
const paintAt = (tile: Locator, x: number, y: number) =>
  tile.evaluate(
    (el, [x, y]) => {
      const [bx, by, bw, bh] = el.querySelector('svg.volara-face')!.getAttribute('viewBox')!.split(' ').map(Number)
      const c = el.querySelector('canvas[data-part="overlay"]') as HTMLCanvasElement
      const s = Math.min(c.width / bw, c.height / bh)
      const px = Math.round((c.width - bw * s) / 2 + (x - bx) * s)
      const py = Math.round((c.height - bh * s) / 2 + (y - by) * s)
      const d = c.getContext('2d')!.getImageData(px - 1, py - 1, 3, 3).data
      let best = -1
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (best < 0 || d[i + 3] > d[best + 3])) best = i
      if (best < 0) return ''
      return '#' + [d[best], d[best + 1], d[best + 2]].map((v) => v.toString(16).padStart(2, '0')).join('')
    },
    [x, y],
  )
// Mostly red: the follow-through drawn over the lime of the aim.
const reddish = (hex: string) =>
  hex !== '' && parseInt(hex.slice(1, 3), 16) > 180 && parseInt(hex.slice(3, 5), 16) < 110

const tileOrder = (page: Page) =>
  page.locator('.tile').evaluateAll((tiles) => tiles.map((t) => Number((t as HTMLElement).dataset.target)))

test('tiles follow the list order while lanes report, in rows of the settings', async ({ volara, page }) => {
  const { lanes } = await openRange(volara, page, '3 1-2 4-5', 2)
  await expect(page.locator('.tiles')).toHaveAttribute('data-columns', '1') // no tile: still one column
  for (const t of [6, 5, 4, 2, 1, 3]) lanes.set({ tNum: t, lName: t === 3 ? 'East' : '', shooterName: `Shooter ${t}` })

  await expect.poll(() => tileOrder(page)).toEqual([3, 1, 2, 4, 5])
  await expect(page.locator('.tiles')).toHaveAttribute('data-columns', '3')
  const three = page.locator('.tile[data-target="3"]')
  await expect(three.locator('[data-part="lane"]')).toHaveText('East')
  await expect(page.locator('.tile[data-target="1"] [data-part="lane"]')).toHaveText('1')
  await expect(three.locator('[data-part="shooter"]')).toHaveText('Shooter 3')
  // The score each lane gave when asked.
  await expect(three.locator('[data-part="total"]')).toHaveText('Total: 53(2x)')

  // Three seconds of silence and the tile goes; it comes back with the lane's next report.
  const silencedAt = Date.now()
  lanes.silence(1)
  await expect.poll(() => tileOrder(page), { timeout: 8000 }).toEqual([3, 2, 4, 5])
  expect(Date.now() - silencedAt).toBeGreaterThan(2500)
  await expect(page.locator('.tiles')).toHaveAttribute('data-columns', '2')
  lanes.set({ tNum: 1 })
  await expect.poll(() => tileOrder(page)).toEqual([3, 1, 2, 4, 5])
})

test('a shot zooms the face; a mode change, a reset and the C key clear shot and trace', async ({ volara, page }) => {
  const { lanes } = await openRange(volara, page, '1 2')
  lanes.set({ tNum: 1, targetType: 'BP', allShots: 2 })
  lanes.set({ tNum: 2, targetType: 'Rifle_10m' })
  const tile = page.locator('.tile[data-target="1"]')
  const face = tile.locator('svg.volara-face')
  // Trace, latest shot and cross hair are drawn on the tile's overlay canvas, which names what it shows.
  const overlay = tile.locator('canvas[data-part="overlay"]')
  await expect(face).toHaveAttribute('viewBox', '-5000 -5000 10000 10000')
  await expect(tile.locator('[data-part="sighting"]')).toBeVisible()

  lanes.shot(1, 2000, -500)
  await expect(face).toHaveAttribute('viewBox', '-3500 -3500 7000 7000')
  await expect(overlay).toHaveAttribute('data-shot', 'hit')
  await expect.poll(() => paintAt(tile, 2000, 500)).toBe('#f9a825')
  await expect(tile.locator('[data-part="latest"]')).toHaveText(/SS\s*3:\s*10x/)

  const aim = () => {
    for (let i = 0; i < 5; i++) lanes.trace(1, 100 * i, 50 * i, i < 4 ? 'T' : 'B')
  }
  aim()
  await expect(overlay).toHaveAttribute('data-before', '4')
  await expect(overlay).toHaveAttribute('data-after', '5')
  await expect(overlay).toHaveAttribute('data-cross-hair', 'shown')
  await expect.poll(async () => reddish(await paintAt(tile, 150, -75))).toBe(true)

  // Match mode: shot and trace go at the next report.
  lanes.set({ tNum: 1, mode: 'R' })
  await expect(overlay).not.toHaveAttribute('data-shot')
  await expect(overlay).toHaveAttribute('data-before', '0')
  await expect(face).toHaveAttribute('viewBox', '-5000 -5000 10000 10000')
  await expect.poll(() => paintAt(tile, 150, -75)).toBe('')
  await expect.poll(() => paintAt(tile, 2000, 500)).toBe('')
  await expect(tile.locator('[data-part="sighting"]')).toHaveCount(0)

  // A reset lane (its shots fall to 0) is cleaned too.
  lanes.shot(1, 100, 100, { mode: 'R', mShotNum: 1 })
  aim()
  await expect(overlay).toHaveAttribute('data-shot', 'hit')
  // The whole aim is drawn (its last point adds to the follow-through only) before the lane is reset, so
  // no point of it arrives after the clean.
  const aimDrawn = async () => {
    await expect(overlay).toHaveAttribute('data-before', '4')
    await expect(overlay).toHaveAttribute('data-after', '5')
  }
  await aimDrawn()
  lanes.set({ tNum: 1, allShots: 0 })
  await expect(overlay).not.toHaveAttribute('data-shot')
  await expect(overlay).toHaveAttribute('data-before', '0')

  // The C key cleans every face at once; the next shot and trace appear as usual.
  lanes.set({ tNum: 1, allShots: 1 })
  lanes.shot(1, 100, 100)
  lanes.shot(2, -50, 20, { targetType: 'Rifle_10m' })
  aim()
  const shown = page.locator('canvas[data-shot]')
  await expect(shown).toHaveCount(2)
  await aimDrawn()
  await page.keyboard.press('c')
  await expect(shown).toHaveCount(0)
  await expect(overlay).toHaveAttribute('data-before', '0')
  await expect(overlay).toHaveAttribute('data-after', '0')
  await expect.poll(() => paintAt(tile, 150, -75)).toBe('')
  lanes.shot(1, 300, 300)
  aim()
  await expect(overlay).toHaveAttribute('data-shot', 'hit')
  await expect(overlay).toHaveAttribute('data-before', '4')
  await expect.poll(async () => reddish(await paintAt(tile, 150, -75))).toBe(true)

  // A coordinate-less shot blinks "?" and does not zoom.
  lanes.shot(2, 0, 0, { noCoordinate: true, targetType: 'Rifle_10m' })
  const rifle = page.locator('.tile[data-target="2"]')
  await expect(rifle.locator('canvas[data-part="overlay"]')).toHaveAttribute('data-shot', 'unknown')
  await expect(rifle.locator('svg.volara-face')).toHaveAttribute('viewBox', '-2000 -2000 4000 4000')
  // Blue and black in turn, each for a quarter of a second. Sampled at a step that is no divisor of the
  // half-second cycle, so a late start cannot keep every sample on one colour.
  const seen = new Set<string>()
  await expect
    .poll(
      async () => {
        seen.add(await paintAt(rifle, 150, 0))
        return ['#0000ff', '#000000'].every((c) => seen.has(c))
      },
      { intervals: [90] },
    )
    .toBe(true)
})

test('settings refuse bad rows and targets; a new list moves the subscriptions', async ({ volara, page }) => {
  const { lanes, dataDir } = await openRange(volara, page, '1-3')
  for (const t of [1, 2, 3, 4]) lanes.set({ tNum: t })
  await expect.poll(() => tileOrder(page)).toEqual([1, 2, 3])

  await page.locator('a[aria-label="設定"]').click()
  const view = page.locator('[data-section="view"]')
  await expect(page.locator('[data-part="broker-status"]')).toHaveText('接続済み')
  const targets = view.getByRole('textbox').nth(0)
  const rows = view.getByRole('textbox').nth(1)
  await expect(targets).toHaveValue('1-3')
  const apply = view.getByRole('button', { name: '適用' })
  await expect(apply).toBeDisabled()

  // Each refusal is its own notification (they stay for 7 s) and nothing is stored.
  const rowsMessage = page.getByText('表示行数は1から50の範囲の整数値で入力してください')
  for (const [bad, count] of [
    ['0', 1],
    ['51', 2],
  ] as const) {
    await rows.fill(bad)
    await apply.click()
    await expect(rowsMessage).toHaveCount(count)
  }
  await rows.fill('2')
  await targets.fill('1 1000')
  await apply.click()
  await expect(page.getByText('標的番号を正しく入力してください')).toHaveCount(1)
  await expect(apply).toBeEnabled()

  const logFile = join(dataDir, 'Volara', 'Volara View', 'AppLog', 'applog.log')
  const topicsOf = (message: string) =>
    readFileSync(logFile, 'utf8')
      .split('\n')
      .filter((l) => l.includes(`"${message}"`))
      .map((l) => JSON.parse(l).Topic as string)
      .filter((t) => t.includes('/monitor/'))
  const subscribedBefore = topicsOf('Mqtt message is subscribed.')
  await targets.fill('2-4')
  await apply.click()
  await expect(apply).toBeDisabled()

  const monitor = (t: number) =>
    ['target-info', 'event-score', 'latest-shot', 'trajectory', 'match-clock'].map(
      (k) => `volara/v2/lane/monitor/${t}/${k}`,
    )
  await expect.poll(() => topicsOf('Mqtt message is unsubscribed.')).toEqual(monitor(1))
  // The new lane's subscriptions may still be under way when the old one's are gone.
  await expect.poll(() => topicsOf('Mqtt message is subscribed.')).toEqual([...subscribedBefore, ...monitor(4)])

  await page.locator('a[aria-label="戻る"]').click()
  await expect.poll(() => tileOrder(page)).toEqual([2, 3, 4])
})

test('each tile shows the time left its lane reports, warning in the last minutes, and drops a stopped clock', async ({
  volara,
  page,
}) => {
  const { lanes } = await openRange(volara, page, '1 2', 1)
  lanes.set({ tNum: 1 })
  lanes.set({ tNum: 2 })
  await expect.poll(() => tileOrder(page)).toEqual([1, 2])
  const report = (state: string, remaining: number) =>
    lanes.client.publish(
      'volara/v2/lane/monitor/1/match-clock',
      JSON.stringify({ tNum: 1, name: '本射', state, length: 4500, endTime: '', remaining, lateShots: [] }),
      { qos: 0 },
    )
  report('PAUSED', 290_000)
  const clock = page.locator('.tile[data-target="1"]').getByTestId('match-clock')
  await expect(clock.getByTestId('clock-time')).toHaveText('4:50')
  await expect(clock).toHaveAttribute('data-level', 'paused')
  await expect(page.locator('.tile[data-target="2"]').getByTestId('match-clock')).toHaveCount(0)
  report('RUNNING', 50_000)
  await expect(clock).toHaveAttribute('data-level', 'alarm')
  await expect(clock.getByTestId('clock-time')).toHaveText(/^0:(4\d|50)$/)
  report('STOPPED', 0)
  await expect(clock).toHaveCount(0)
})

test("with the view setting on, a tile marks the mean point of impact of its lane's match shots", async ({
  volara,
  page,
}) => {
  const { lanes } = await openRange(volara, page, '1 2', 1, true)
  lanes.set({ tNum: 1 })
  lanes.set({ tNum: 2 })
  await expect.poll(() => tileOrder(page)).toEqual([1, 2])
  const tile = page.locator('.tile[data-target="1"]')
  // A sighting shot is not in the group; two match shots 2 mm apart put it between them.
  lanes.shot(1, -900, 900)
  await expect(tile.locator('[data-part="latest"]')).toBeVisible()
  await expect(tile.getByTestId('mpi-marker')).toHaveCount(0)
  lanes.shot(1, 100, 100, { mode: 'R', mShotNum: 1, mShotCount: 1, sId: '01JMATCH0000000000000000A1' })
  await expect(tile.getByTestId('mpi-marker')).toHaveAttribute('transform', 'translate(100 -100)')
  lanes.shot(1, 300, 300, { mode: 'R', mShotNum: 2, mShotCount: 2, sId: '01JMATCH0000000000000000A2' })
  await expect(tile.getByTestId('mpi-marker')).toHaveAttribute('transform', 'translate(200 -200)')
  await expect(page.locator('.tile[data-target="2"]').getByTestId('mpi-marker')).toHaveCount(0)
})

test('a page that draws slower than the lanes send gets thinned traces, never late shots', async ({ volara, page }) => {
  const lanes20 = Array.from({ length: 20 }, (_, i) => i + 1)
  const { lanes } = await openRange(volara, page, '1-20', 4)
  for (const t of lanes20) lanes.set({ tNum: t })
  await expect(page.locator('.tile')).toHaveCount(20)

  // The page takes 2 ms over every trace point it gets, so it draws at most about 500 a second: a quarter of what
  // the lanes send below. Without holding back, the last shots would reach it seconds late.
  await page.evaluate(() => {
    const seen = { points: 0, shots: [] as { sId: string; at: number }[], last: {} as Record<number, number> }
    ;(window as unknown as { seen: typeof seen }).seen = seen
    window.volara.EventsOn('ReceivedTrajectory', (p: { tNum: number; x: number }) => {
      const until = performance.now() + 2
      while (performance.now() < until);
      seen.points++
      seen.last[p.tNum] = p.x
    })
    window.volara.EventsOn('ReceivedLatestShot', (s: { sId: string }) =>
      seen.shots.push({ sId: s.sId, at: Date.now() }),
    )
  })
  type Seen = { points: number; shots: { sId: string; at: number }[]; last: Record<number, number> }
  const seen = () => page.evaluate(() => (window as unknown as { seen: Seen }).seen)

  // Six seconds of 20 lanes aiming at 100 points a second, and a shot every half second.
  const sent = new Map<string, number>()
  let points = 0
  for (let tick = 0; tick < 600; tick++) {
    for (const t of lanes20) lanes.trace(t, tick, tick)
    points += lanes20.length
    if (tick % 50 === 49) {
      const sId = `shot-${tick}`
      sent.set(sId, Date.now())
      lanes.shot(1 + (tick % 20), 10, 10, { sId })
    }
    await new Promise((r) => setTimeout(r, 10))
  }
  // The aim each lane ends on.
  for (const t of lanes20) lanes.trace(t, 5000 + t, 0)
  // The screen says its traces are thinned.
  await expect(page.locator('[data-part="thinning"]')).toBeVisible()

  await expect.poll(async () => (await seen()).shots.length, { timeout: 10000 }).toBe(sent.size)
  await expect
    .poll(async () => Object.values((await seen()).last), { timeout: 10000 })
    .toEqual(lanes20.map((t) => 5000 + t))
  const { shots, points: drawn } = await seen()
  const late = shots.map((s) => s.at - sent.get(s.sId)!)
  expect(Math.max(...late)).toBeLessThan(1500)
  expect(shots.map((s) => s.sId)).toEqual([...sent.keys()])
  expect(drawn).toBeLessThan(points * 0.8)
  // Once the page has kept up for a while, the mark goes.
  await expect(page.locator('[data-part="thinning"]')).toBeHidden({ timeout: 15000 })
})
