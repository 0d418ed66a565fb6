// The whole range at once: broker, four lanes beside simulated targets of every dialect, control on a prepared
// project (its back end stores, prints and forwards; its page runs the range officer's screens), and the view. A full match is shot through the
// simulators and run from control's screens, with a lane killed and restored and the broker killed and
// restarted on the way; then every shot is looked for where it must be: the lanes' shot logs, the project
// file, the ranking client's "_SHOT" lines, the printed reports and the view's tiles.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, freePort, test, type RunningProgram } from './fixtures'
import {
  connectLink,
  controlProgramData,
  currentShotLog,
  expectedShotLine,
  modeCounts,
  pdfLines,
  printedPdfs,
  shotLogNames,
  startRangeBroker,
  startRangeLane,
  storedShots,
  writeProject,
  type LinkClient,
  type Model,
  type RangeBroker,
  type RangeLane,
  type StartRow,
} from './system_range'
import { cleanupAll } from './lane_helpers'
import { viewDataFolder } from './view_lanes'

interface LanePlan {
  tNum: number
  model: Model
  event: string // template file
  code: string
  acc: 'RING' | 'DECIMAL'
  innerTenScore: number
  series: number[] // shots of each series
  row: StartRow
}

interface Score {
  score: string
  innerTens: number
}

// "Total:    185 ( 3x)" as the report prints it, with its runs of spaces read as one.
function totalLine(label: string, s: Score): string {
  return `${label} ${s.score} ${s.innerTens < 10 ? '( ' : '('}${s.innerTens}x)`
}

const PLANS: LanePlan[] = [
  { tNum: 1, model: 'BP216', event: 'BP20.json', code: 'BP20', acc: 'RING', innerTenScore: 1030, series: [10, 10] },
  { tNum: 2, model: 'MT201', event: 'BR20.json', code: 'BR20', acc: 'RING', innerTenScore: 1040, series: [10, 10] },
  {
    tNum: 3,
    model: 'RDTZIE1_Rifle',
    event: 'ARFINAL.json',
    code: 'ARFINAL',
    acc: 'DECIMAL',
    innerTenScore: 1040,
    series: [5, 5, 2, 2, 2, 2, 2, 2, 2],
  },
  {
    tNum: 4,
    model: 'RDTZIE1_Pistol',
    event: 'AP20.json',
    code: 'AP20',
    acc: 'RING',
    innerTenScore: 1030,
    series: [10, 10],
  },
].map((p, i) => ({
  ...(p as Omit<LanePlan, 'row'>),
  row: {
    relay: 'A',
    tNum: p.tNum,
    startNum: 1001 + i * 17,
    eventCode: p.code,
    laneName: `L${p.tNum}`,
    shooterName: ['山田 太郎', '佐藤 花子', '鈴木 一郎', '高橋 美咲'][i]!,
    shooterNation: ['東京', '大阪', '京都', '北海道'][i]!,
  },
}))

// What the test itself knows it did to a lane, in list order.
interface PlannedShot {
  mode: 'S' | 'R'
  tenths: number // the score the target reported, in tenths of a ring; 0 for an inserted zero
  zero: boolean
  disabled: boolean
  extra: boolean
}

const SCORES = [104, 97, 100, 89, 108, 93, 101, 76, 99, 105, 95, 103, 87, 109, 92, 100, 98, 106]

// A KT RDT ZIE 1 lane keeps only the first of two shot frames that arrive within a second; real shooters
// are never that quick, so neither is the test.
const RDT_SPACING_MS = 1200

class Lane {
  planned: PlannedShot[] = []
  // When the lane's log last showed every shot fired so far.
  settledAt = 0
  private fired = 0
  constructor(
    readonly plan: LanePlan,
    public range: RangeLane,
  ) {}

  async fire(mode: 'S' | 'R', extra = false): Promise<void> {
    if (this.plan.model.startsWith('RDTZIE1')) {
      const wait = this.settledAt + RDT_SPACING_MS - Date.now()
      if (wait > 0) await new Promise((r) => setTimeout(r, wait))
    }
    const k = this.fired++
    const tenths = SCORES[(k + this.plan.tNum * 5) % SCORES.length]!
    const x = ((k * 173 + this.plan.tNum * 59) % 600) - 300
    const y = ((k * 97 + this.plan.tNum * 31) % 600) - 300
    this.range.fire(x, y, tenths / 10)
    this.planned.push({ mode, tenths, zero: false, disabled: false, extra })
  }

  // Index in the list of the n-th match shot (1-based).
  matchShot(n: number): number {
    let seen = 0
    return this.planned.findIndex((s) => s.mode === 'R' && ++seen === n)
  }

  cScore(s: PlannedShot): number {
    return this.plan.acc === 'RING' ? Math.floor(s.tenths / 10) * 100 : s.tenths * 10
  }

  counted(): PlannedShot[] {
    return this.planned.filter((s) => s.mode === 'R' && !s.disabled && !s.extra)
  }

  // A score as every screen and report writes it.
  private scoreOf(shots: PlannedShot[]): Score {
    const sum = shots.reduce((a, s) => a + this.cScore(s), 0)
    const innerTens = shots.filter((s) => s.tenths * 10 >= this.plan.innerTenScore).length
    return { score: this.plan.acc === 'RING' ? String(Math.floor(sum / 100)) : (sum / 100).toFixed(1), innerTens }
  }

  total(): Score {
    return this.scoreOf(this.counted())
  }

  // The series fill with the counted match shots in order.
  seriesTotals(): Score[] {
    const counted = this.counted()
    let from = 0
    return this.plan.series.map((n) => this.scoreOf(counted.slice(from, (from += n))))
  }

  log() {
    return currentShotLog(this.range.shotLogDir)
  }
}

function row(page: Page, t: number) {
  return page.locator(`tr[data-target="${t}"]`)
}

// A lane is in control's table when its row shows the live columns.
async function expectOnNetwork(page: Page, t: number, timeout = 30_000): Promise<void> {
  await expect(row(page, t).locator('.badge.red')).toHaveCount(0, { timeout })
  await expect(row(page, t).locator('td').nth(9)).toContainText('発', { timeout })
}

// Waits until every lane's current shot log holds as many shots as the test has put on it.
async function settle(lanes: Lane[]): Promise<void> {
  await expect
    .poll(() => lanes.map((l) => l.log()?.shots.length ?? 0), { timeout: 30_000, intervals: [50] })
    .toEqual(lanes.map((l) => l.planned.length))
  const now = Date.now()
  for (const l of lanes) l.settledAt = now
}

async function rounds(lanes: Lane[], n: number, mode: 'S' | 'R'): Promise<void> {
  for (let i = 0; i < n; i++) {
    await Promise.all(lanes.map((l) => l.fire(mode)))
    await settle(lanes)
  }
}

async function tickOnly(page: Page, targets: number[] | 'all'): Promise<void> {
  if (targets === 'all') {
    await page.getByRole('button', { name: '標的をすべて選択', exact: true }).click()
    return
  }
  await page.getByRole('button', { name: '標的をすべて選択解除' }).click()
  for (const t of targets) {
    await row(page, t).locator('td.number').dispatchEvent('mousedown', { button: 0 })
    await page.mouse.up()
  }
}

async function chooseOption(page: Page, field: ReturnType<Page['locator']>, text: string): Promise<void> {
  await field.locator('.n-base-selection').click()
  await page
    .locator('.n-base-select-option')
    .filter({ hasText: new RegExp(`^${text}$`) })
    .click()
}

// Toolbar: lane configuration and event of the ticked targets from the start list's relay.
async function configureFromStartList(page: Page, relay: string): Promise<void> {
  await page.getByRole('button', { name: /から射座を構成/ }).click()
  const dialog = page.locator('.confirm')
  await chooseOption(page, dialog, relay)
  await page.getByRole('button', { name: 'インポート' }).click()
}

async function matchMode(page: Page): Promise<void> {
  await page.getByRole('button', { name: '本射', exact: true }).click()
  await page.getByRole('button', { name: '本射へ切替' }).click()
}

async function openDetail(page: Page, t: number, section: string): Promise<void> {
  await row(page, t).dblclick()
  await expect(page.getByText(`標的の詳細: ${t}`)).toBeVisible()
  await page.locator('nav.side button', { hasText: section }).click()
}

async function closeDetail(page: Page): Promise<void> {
  await page.getByRole('button', { name: '閉じる' }).click()
  await expect(page.locator('.detail')).toHaveCount(0)
}

async function disableFromControl(page: Page, lane: Lane, index: number): Promise<void> {
  const sId = lane.log()!.shots[index]!.sId
  await openDetail(page, lane.plan.tNum, 'ショット')
  await page.locator(`tr[data-shot="${sId}"]`).click()
  await page.getByRole('button', { name: '有効弾/無効弾切替' }).click()
  await page.getByRole('button', { name: '無効にする' }).click()
  lane.planned[index]!.disabled = true
  await expect.poll(() => lane.log()?.shots.find((s) => s.sId === sId)?.disabled, { timeout: 15_000 }).toBe(true)
  await closeDetail(page)
}

// What control stored of each shot equals what the lanes logged, shot for shot.
async function expectProjectMatchesLogs(project: string, lanes: Lane[], timeout: number): Promise<void> {
  const byId = (a: { sId: string }, b: { sId: string }) => a.sId.localeCompare(b.sId)
  const expected = lanes
    .flatMap((l) => l.log()!.shots)
    .map((s) => ({
      sId: s.sId,
      cScore: s.cScore,
      mode: s.mode,
      disabled: s.disabled,
      extra: s.extra,
      manual: s.manual,
      innerTen: s.innerTen,
      noCoordinate: s.noCoordinate,
    }))
    .sort(byId)
  const stored = () =>
    storedShots(project)
      .map((r) => ({
        sId: r.SHOT_ID,
        cScore: r.C_SCORE,
        mode: r.MODE,
        disabled: r.DISABLED === 1,
        extra: r.EXTRA === 1,
        manual: r.MANUAL === 1,
        innerTen: r.INNER_TEN === 1,
        noCoordinate: r.NO_COORDINATE === 1,
      }))
      .sort(byId)
  await expect.poll(stored, { timeout }).toEqual(expected)
}

test('a whole match on the whole range: every shot reaches every file and peer, through a lane crash and a broker restart', async ({
  volara,
  page,
  context,
}) => {
  test.setTimeout(540_000)
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-system-'))
  const env = { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' }
  const printDir = join(dir, 'printed')
  let link: LinkClient | undefined
  const lanes: Lane[] = []
  const viewPage = await context.newPage()
  let project = ''
  let broker: RangeBroker | undefined
  let control: RunningProgram | undefined
  let view: RunningProgram | undefined
  let passed = false

  try {
    await test.step('the range comes up: broker, lanes, control with its data link, view', async () => {
      broker = await startRangeBroker(volara)
      const brokerPort = broker.port
      project = writeProject(
        dir,
        brokerPort,
        PLANS.map((p) => `${p.event}:${p.code}`),
        PLANS.map((p) => p.row),
      )
      const linkPort = await freePort()
      const ranges = await Promise.all(PLANS.map((p) => startRangeLane(volara, dir, brokerPort, p.tNum, p.model)))
      PLANS.forEach((p, i) => lanes.push(new Lane(p, ranges[i]!)))
      control = await volara.start('control', {
        args: [project],
        programData: controlProgramData(dir, linkPort),
        env: { ...env, VOLARA_PRINT_DIR: printDir, VOLARA_PRINT_TICK_MS: '200' },
      })
      view = await volara.start('view', { programData: viewDataFolder(join(dir, 'view-data'), brokerPort, '1-4'), env })

      await volara.open(control, page)
      await expect(page.locator('.footer .path')).toHaveText(project)
      link = await connectLink(linkPort)
      await page.getByRole('link', { name: '標的コントロール' }).click()
      await page.getByRole('button', { name: 'ブローカー未接続' }).click()
      await expect(page.getByRole('button', { name: 'ブローカー接続済み' })).toBeVisible()
      for (const l of lanes) await expectOnNetwork(page, l.plan.tNum, 60_000)

      await viewPage.goto(view.url)
      await expect(viewPage.locator('.tile')).toHaveCount(4, { timeout: 30_000 })
    })

    await test.step('lanes are set up from the start list and shoot their sighters', async () => {
      await tickOnly(page, 'all')
      await configureFromStartList(page, 'A')
      for (const l of lanes) {
        const cells = row(page, l.plan.tNum).locator('td')
        await expect(cells.nth(7)).toHaveText(l.plan.code, { timeout: 15_000 })
        await expect(cells.nth(3)).toHaveText(String(l.plan.row.startNum))
        await expect(cells.nth(4)).toHaveText(l.plan.row.shooterName)
      }
      await rounds(lanes, 2, 'S')
      await matchMode(page)
      for (const l of lanes)
        await expect(row(page, l.plan.tNum).locator('.badge.filled')).toHaveText('本射', { timeout: 15_000 })
    })

    const [one, two, three, four] = lanes as [Lane, Lane, Lane, Lane]

    await test.step('first half of the match, with a shot disabled and a zero inserted from control', async () => {
      await rounds(lanes, 6, 'R')
      await disableFromControl(page, one, one.matchShot(3))

      await openDetail(page, 2, 'ショット')
      await page.getByRole('button', { name: '0点挿入' }).click()
      await page.getByRole('button', { name: '本射として' }).click()
      two.planned.push({ mode: 'R', tenths: 0, zero: true, disabled: false, extra: false })
      await settle([two])
      await closeDetail(page)

      await rounds(lanes, 4, 'R')
      // Nothing has been printed yet: control stored each shot as it came, and the disabled one again.
      await expectProjectMatchesLogs(project, lanes, 20_000)
    })

    await test.step('a lane killed mid-match comes back with its event and its log', async () => {
      const before = four.log()!
      expect(before.shots).toHaveLength(12)
      await four.range.killHard()
      await expect(row(page, 4).locator('.badge.red')).toBeVisible({ timeout: 15_000 })
      await expect(viewPage.locator('.tile')).toHaveCount(3, { timeout: 15_000 })

      await four.range.restart()
      await expectOnNetwork(page, 4)
      // The lane takes its unfinished event back by itself, in its own log and its mode, and tells the range:
      // nothing to set up again and nothing to restore by hand.
      await expect(row(page, 4).locator('td').nth(7)).toHaveText('AP20', { timeout: 15_000 })
      await settle([four])
      expect(four.log()!.name).toBe(before.name)
      expect(four.log()!.shots.map((s) => s.sId)).toEqual(before.shots.map((s) => s.sId))
      await expect(row(page, 4).locator('td').nth(10)).toHaveText('10発', { timeout: 15_000 })
      await expect(row(page, 4).locator('td').nth(9)).toHaveText('2発')
      await expect(row(page, 4).locator('.badge.filled')).toHaveText('本射', { timeout: 15_000 })
      // The shooter's details come back with it, without the range sending them again.
      const r4 = four.plan.row
      await expect(row(page, 4).locator('td').nth(3)).toHaveText(String(r4.startNum), { timeout: 15_000 })
      await expect(row(page, 4).locator('td').nth(4)).toHaveText(r4.shooterName)
      await expect(viewPage.locator('.tile')).toHaveCount(4, { timeout: 15_000 })

      // A restored shot can be edited like any other.
      await disableFromControl(page, four, four.matchShot(2))
    })

    await test.step('the broker killed and restarted on its port: everyone reconnects and catches up', async () => {
      await broker!.kill()
      await expect(page.getByRole('button', { name: /ブローカー接続試行中|ブローカー未接続/ })).toBeVisible({
        timeout: 15_000,
      })
      // A shot while the range network is down is kept by its lane and reaches control later.
      await one.fire('R')
      await settle([one])
      await broker!.restart()
      await expect(page.getByRole('button', { name: 'ブローカー接続済み' })).toBeVisible({ timeout: 30_000 })
      for (const l of lanes) {
        await expectOnNetwork(page, l.plan.tNum)
        await expect(row(page, l.plan.tNum).locator('td').nth(10)).toHaveText(`${l.counted().length}発`, {
          timeout: 15_000,
        })
      }
      await expect(viewPage.locator('.tile')).toHaveCount(4, { timeout: 30_000 })
    })

    await test.step('second half of the match, with an extra shot armed from control', async () => {
      await rounds(lanes, 5, 'R')
      await openDetail(page, 3, 'コントロール')
      await page.getByRole('button', { name: '待機状態にする' }).click()
      await closeDetail(page)
      await expect(row(page, 3).locator('.badge.green')).toHaveText('待機中', { timeout: 15_000 })
      await three.fire('R', true)
      await settle([three])
      await expect(row(page, 3).locator('.badge.green')).toHaveCount(0, { timeout: 15_000 })

      // Everyone shoots until the event's shots are all counted.
      const target = (l: Lane) => l.plan.series.reduce((a, n) => a + n, 0)
      for (;;) {
        const open = lanes.filter((l) => l.counted().length < target(l))
        if (open.length === 0) break
        await Promise.all(open.map((l) => l.fire('R')))
        await settle(open)
      }
    })

    await test.step('every shot is in the lane logs as shot, with the flags given', async () => {
      for (const l of lanes) {
        const log = l.log()!
        expect(log.name, `lane ${l.plan.tNum}`).toMatch(new RegExp(`^\\d{14}_${l.plan.code}\\.log$`))
        expect(
          log.shots.map((s) => [s.mode, s.oScore, s.cScore, s.disabled, s.extra, s.manual, s.noCoordinate, s.tNum]),
          `lane ${l.plan.tNum}`,
        ).toEqual(
          l.planned.map((p) => [p.mode, p.tenths * 10, l.cScore(p), p.disabled, p.extra, p.zero, p.zero, l.plan.tNum]),
        )
        expect(new Set(log.shots.map((s) => s.sId)).size).toBe(log.shots.length)
      }
      // The crashed lane went on in its one log: what it had before the crash, then the rest.
      const names = shotLogNames(four.range.shotLogDir).filter((n) => n.endsWith('_AP20.log'))
      expect(names).toHaveLength(1)
      expect(four.log()!.records).toEqual({ SHT: four.planned.length, DSA: 1, EXT: 0 })
    })

    await test.step("control's project file holds every shot with the lanes' ids and flags", async () => {
      // The shot fired while the broker was down arrives with the shot list that the automatic print reads.
      await expectProjectMatchesLogs(project, lanes, 60_000)
    })

    await test.step('the ranking client got a "_SHOT" line for every shot as it stands', async () => {
      const expected = lanes.flatMap((l) => {
        const shots = l.log()!.shots
        const counts = modeCounts(shots)
        return shots.map((s, i) => expectedShotLine(s, counts[i]!, l.plan.row.startNum, l.plan.acc))
      })
      await expect.poll(() => expected.filter((line) => !link!.lines.includes(line)), { timeout: 20_000 }).toEqual([])
      // Nothing else came: every line is one of the lanes' shots, in some state it had.
      const known = new Set(
        lanes.flatMap((l) =>
          l.log()!.shots.map((s) => `${s.tNum};${expectedShotLine(s, 0, 0, l.plan.acc).split(';')[6]}`),
        ),
      )
      for (const line of link!.lines) {
        const f = line.split(';')
        expect(f, line).toHaveLength(24)
        expect(known.has(`${f[2]};${f[6]}`), line).toBe(true)
      }
    })

    await test.step('each lane printed its score report once, with the final scores', async () => {
      // The four lanes finish together and control converts their reports at once, a converter process each:
      // on a loaded 2-core machine that took over a minute.
      await expect.poll(() => printedPdfs(printDir).length, { timeout: 180_000 }).toBe(4)
      const reports = printedPdfs(printDir).map(pdfLines)
      for (const l of lanes) {
        const matching = reports.filter((lines) => lines.includes(`Event ${l.plan.code}`))
        expect(matching, `report of lane ${l.plan.tNum}`).toHaveLength(1)
        const lines = matching[0]!
        expect(lines).toContain(totalLine('Total:', l.total()))
        expect(lines.filter((t) => t.startsWith('Sub Total:')).sort()).toEqual(
          l
            .seriesTotals()
            .map((t) => totalLine('Sub Total:', t))
            .sort(),
        )
        const words = lines.join(' ').split(' ')
        expect(words).toContain(String(l.plan.row.startNum))
        expect(lines.join(' ')).toContain(l.plan.row.shooterName)
      }
    })

    await test.step("the view's tiles show the final totals", async () => {
      for (const l of lanes) {
        const { score, innerTens } = l.total()
        const tile = viewPage.locator(`.tile[data-target="${l.plan.tNum}"]`)
        await expect(tile.locator('[data-part="total"]')).toHaveText(
          l.plan.acc === 'RING' ? `Total: ${score}(${innerTens}x)` : `Total: ${score}`,
        )
        await expect(tile.locator('[data-part="lane"]')).toHaveText(l.plan.row.laneName)
      }
      // Still one report per lane: nothing printed twice while the checks ran.
      expect(printedPdfs(printDir)).toHaveLength(4)
    })
    passed = true
  } finally {
    // Everything stops before the folders with the lanes' data and the project go.
    link?.close()
    await view?.stop()
    await control?.stop()
    for (const l of lanes) await l.range.stop()
    await broker?.program.stop()
    await cleanupAll()
    if (passed) rmSync(dir, { recursive: true, force: true })
    else console.log(`system test: the range's files are kept in ${dir}`)
  }
})
