// The public results website against a real range: our broker, lanes beside simulated targets, and two
// `results` instances. A shot reaches a phone-size ranking page within a second of the lane publishing it,
// with and without the event stream; both instances give the same ranking; the shooter, print and CSV pages
// read the same data.
import mqtt, { type MqttClient } from 'mqtt'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, test, type RunningProgram } from './fixtures'
import { cleanupAll } from './lane_helpers'
import { startRangeBroker, startRangeLane, startResults, type RangeLane } from './system_range'

const ROOT = 'volara/v2/'
const CODE = 'AP4'
const PHONE = { width: 390, height: 844 }

const EVENT = {
  eCd: CODE,
  eventName: 'エアピストル 4発',
  config: {
    stages: [{ id: 'm', name: '本射' }],
    serieses: [
      { id: 'S1', shots: 2, stageId: 'm' },
      { id: 'S2', shots: 2, stageId: 'm' },
    ],
    targetType: 'BP',
    acc: 'RING',
    innerTenScore: 1030,
    trajectory: false,
  },
}

// Two relays of the start list, one shooter each, so each relay's ranking differs from the event's.
const SHOOTERS: Record<
  number,
  { lName: string; startNum: number; shooterName: string; shooterNation: string; relay: string }
> = {
  1: { lName: 'A-1', startNum: 101, shooterName: '山田 太郎', shooterNation: '東京', relay: '1' },
  2: { lName: 'A-2', startNum: 102, shooterName: '佐藤 花子', shooterNation: '大阪', relay: '2' },
}

// A row of the results site's ranking, as far as the test reads it.
interface Standing {
  tNum: number
  rank: number
  total: number
  shotsFired: number
  shotsRemaining: number
  relay: string
  relayRank: number
}

// What the lanes publish, as the range officer's screen would see it.
class Watch {
  infos = new Map<number, { eCd?: string; mode?: string }>()
  shots: { tNum: number; at: number; shot: unknown }[] = []
  private constructor(readonly client: MqttClient) {}
  static async connect(port: number): Promise<Watch> {
    const client = await mqtt.connectAsync(`mqtt://127.0.0.1:${port}`, {
      clientId: `control-${Math.floor(Math.random() * 999999)}`,
      protocolVersion: 4,
    })
    const w = new Watch(client)
    await client.subscribeAsync(`${ROOT}lane/monitor/+/+`, { qos: 1 })
    client.on('message', (topic, payload) => {
      const m = /lane\/monitor\/(\d+)\/(target-info|latest-shot)$/.exec(topic)
      if (!m) return
      const tNum = Number(m[1])
      const record = JSON.parse(payload.toString())
      if (m[2] === 'target-info') w.infos.set(tNum, record)
      else w.shots.push({ tNum, at: Date.now(), shot: record })
    })
    return w
  }
  command(tNum: number, kind: string, payload: object): Promise<unknown> {
    return this.client.publishAsync(`${ROOT}lane/ope/${tNum}/${kind}`, JSON.stringify({ tNum, ...payload }), { qos: 1 })
  }
  // Fires and returns when the lane published the shot.
  async fire(lane: RangeLane, x: number, y: number, score: number): Promise<number> {
    const before = this.shots.filter((s) => s.tNum === lane.tNum).length
    lane.fire(x, y, score)
    await expect
      .poll(() => this.shots.filter((s) => s.tNum === lane.tNum).length, { timeout: 10_000, intervals: [10] })
      .toBe(before + 1)
    return this.shots.filter((s) => s.tNum === lane.tNum).at(-1)!.at
  }
}

test('a lane shot reaches the phone-size ranking within a second; replicas agree; pages work without the stream', async ({
  volara,
  page,
  context,
}) => {
  test.setTimeout(120_000)
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-results-'))
  const broker = await startRangeBroker(volara)
  const lanes = [
    await startRangeLane(volara, dir, broker.port, 1, 'BP216'),
    await startRangeLane(volara, dir, broker.port, 2, 'BP216'),
  ]
  const watch = await Watch.connect(broker.port)
  try {
    await expect.poll(() => watch.infos.size, { timeout: 30_000 }).toBe(2)
    for (const lane of lanes) {
      await watch.command(lane.tNum, 'change-event', { event: EVENT })
      await watch.command(lane.tNum, 'change-lane-config', SHOOTERS[lane.tNum]!)
    }
    await expect.poll(() => lanes.map((l) => watch.infos.get(l.tNum)?.eCd), { timeout: 15_000 }).toEqual([CODE, CODE])
    for (const lane of lanes) await watch.command(lane.tNum, 'change-target-mode', { mode: 'R' })
    await expect.poll(() => lanes.map((l) => watch.infos.get(l.tNum)?.mode), { timeout: 15_000 }).toEqual(['R', 'R'])

    const [a, b] = [await startResults(volara, broker.port), await startResults(volara, broker.port)]
    await page.setViewportSize(PHONE)
    await page.goto(a.url)
    await page.getByTestId('event-link').filter({ hasText: 'エアピストル 4発' }).click()
    const rows = page.getByTestId('standing')
    await expect(rows).toHaveCount(2, { timeout: 15_000 })
    await expect(rows.getByTestId('total')).toHaveText(['未開始', '未開始'])

    await test.step('a shot is on the page within a second of the lane publishing it', async () => {
      const shotAt = await watch.fire(lanes[1]!, 120, -80, 10.5)
      await expect(rows.first()).toContainText('佐藤 花子', { timeout: 1000 })
      await expect(rows.first().getByTestId('total')).toHaveText('10(1x)', { timeout: 1000 })
      expect(Date.now() - shotAt).toBeLessThan(1000)
    })

    await test.step('ties: equal totals part on inner tens; the other instance gives the same ranking', async () => {
      await watch.fire(lanes[0]!, -50, 40, 10.2)
      await expect(rows.nth(1).getByTestId('total')).toHaveText('10(0x)', { timeout: 1000 })
      const ranking = async (p: RunningProgram) => (await (await fetch(`${p.url}api/events/${CODE}`)).json()).standings
      await expect.poll(() => ranking(b), { timeout: 5000 }).toEqual(await ranking(a))
      expect(
        (await ranking(a)).map((s: Standing) => [s.tNum, s.rank, s.total, s.shotsFired, s.shotsRemaining]),
      ).toEqual([
        [2, 1, 1000, 1, 3],
        [1, 2, 1000, 1, 3],
      ])
    })

    await test.step('each relay of the start list has its own ranking, from the relay the lanes publish', async () => {
      expect(
        (await (await fetch(`${a.url}api/events/${CODE}`)).json()).standings.map((s: Standing) => [
          s.tNum,
          s.rank,
          s.relay,
          s.relayRank,
        ]),
      ).toEqual([
        [2, 1, '2', 1],
        [1, 2, '1', 1],
      ])
      const relays = page.getByTestId('relays')
      await expect(relays.getByRole('link')).toHaveText(['全体', '射群 1', '射群 2'])
      await relays.getByRole('link', { name: '射群 1' }).click()
      await expect(page).toHaveURL(/\?relay=1$/)
      await expect(rows).toHaveCount(1)
      await expect(rows.first()).toContainText('山田 太郎')
      await expect(rows.first().locator('.rank')).toHaveText('1')
      await relays.getByRole('link', { name: '全体' }).click()
      await expect(rows).toHaveCount(2)
      await expect(rows.first()).toContainText('佐藤 花子')
    })

    await test.step('the shooter page shows the face, the series shots and the total', async () => {
      await rows.first().getByRole('link', { name: '佐藤 花子' }).click()
      await expect(page).toHaveURL(/\/lanes\/2$/)
      await expect(page.locator('.face svg')).toBeVisible()
      await expect(page.getByTestId('series-shots')).toContainText('10x')
      await expect(page.getByTestId('lane-total')).toHaveText('10(1x)')
      await expect(page.getByTestId('rank')).toHaveText('1')
    })

    await test.step('with the event stream blocked the ranking still follows by polling', async () => {
      const blocked = await context.newPage()
      await blocked.setViewportSize(PHONE)
      await blocked.route('**/api/stream/**', (route) => route.abort())
      await blocked.goto(`${a.url}events/${CODE}`)
      const blockedRows = blocked.getByTestId('standing')
      await expect(blockedRows).toHaveCount(2)
      await watch.fire(lanes[0]!, 10, 10, 9.1)
      await expect(blockedRows.first()).toContainText('山田 太郎', { timeout: 5000 })
      await expect(blockedRows.first().getByTestId('total')).toHaveText('19(0x)')
      await blocked.close()
    })

    await test.step('the print page and the CSV hold the same ranking', async () => {
      await page.goto(`${a.url}events/${CODE}/print`)
      await expect(page.getByTestId('final').locator('tbody tr')).toHaveCount(2)
      await expect(page.getByTestId('final').locator('tbody tr').first()).toContainText('山田 太郎')
      const csv = await (await fetch(`${a.url}api/events/${CODE}/ranking.csv`)).text()
      const lines = csv
        .replace(/^\uFEFF/, '')
        .trim()
        .split('\r\n')
      expect(lines[0]).toBe('順位,標的番号,スタート番号,射座名,氏名,所属,S1,S2,合計,インナーテン,射撃数,残弾数')
      expect(lines[1]).toBe('1,1,101,A-1,山田 太郎,東京,19,0,19,0,2,2')
      expect(lines[2]).toBe('2,2,102,A-2,佐藤 花子,大阪,10,0,10,1,1,3')
    })

    await test.step('the website refuses anything but a GET of what it serves', async () => {
      expect((await fetch(`${a.url}api/events`, { method: 'POST', body: '{}' })).status).toBe(405)
      expect((await fetch(`${a.url}api/events`, { method: 'DELETE' })).status).toBe(405)
      expect((await fetch(`${a.url}api/lanes/1000`)).status).toBe(404)
      expect((await fetch(`${a.url}config.toml`)).status).toBe(404)
      const res = await fetch(`${a.url}api/events`)
      expect(res.headers.get('x-content-type-options')).toBe('nosniff')
      expect(res.headers.get('content-security-policy')).toContain("default-src 'self'")
    })
  } finally {
    await watch.client.endAsync().catch(() => {})
    for (const lane of lanes) await lane.stop().catch(() => {})
    await cleanupAll()
    rmSync(dir, { recursive: true, force: true })
  }
})
