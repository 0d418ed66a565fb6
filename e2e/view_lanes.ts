// Lanes played over MQTT for the view's browser tests and its frame-time measurement: each lane publishes its
// target information on a timer, answers the event-score question, and sends shots and trace points on demand.
import mqtt, { type MqttClient } from 'mqtt'
import { mkdirSync, writeFileSync } from 'node:fs'
import { createConnection } from 'node:net'
import { join } from 'node:path'

const ROOT = 'volara/v2/'

export interface LaneInfo {
  tNum: number
  lName?: string
  shooterName?: string
  shooterNation?: string
  mode?: 'S' | 'R'
  targetType?: 'BP' | 'Rifle_10m' | 'BR'
  eCd?: string
  acc?: 'RING' | 'DECIMAL'
  allShots?: number
}

// True while something accepts TCP connections on the loopback port.
export function portAccepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const s = createConnection({ host: '127.0.0.1', port })
    s.once('connect', () => {
      s.destroy()
      resolve(true)
    })
    s.once('error', () => resolve(false))
  })
}

// A data folder whose config.toml makes the view connect at start and follow `viewTargets`.
export function viewDataFolder(
  dir: string,
  brokerPort: number,
  viewTargets: string,
  viewRows = 2,
  showMpi = false,
): string {
  const folder = join(dir, 'Volara', 'Volara View')
  mkdirSync(folder, { recursive: true })
  writeFileSync(
    join(folder, 'config.toml'),
    [
      '[Connection]',
      'AutoConnectToBroker = true',
      '[View]',
      `ViewTargets = '${viewTargets}'`,
      `ViewRows = ${viewRows}`,
      `ShowMpi = ${showMpi}`,
      '[Broker]',
      "Protocol = 'mqtt'",
      "Host = '127.0.0.1'",
      `Port = ${brokerPort}`,
      '',
    ].join('\n'),
  )
  return dir
}

export class FakeLanes {
  private infos = new Map<number, LaneInfo>()
  private timer: ReturnType<typeof setInterval> | undefined
  private constructor(readonly client: MqttClient) {}

  static async connect(port: number, periodMs = 500): Promise<FakeLanes> {
    const client = await mqtt.connectAsync(`mqtt://127.0.0.1:${port}`, {
      clientId: `lane-000-${Math.floor(Math.random() * 999999)}`,
      protocolVersion: 4,
      reconnectPeriod: 0,
    })
    const lanes = new FakeLanes(client)
    // Every lane answers the event-score question with a total of its own number.
    await client.subscribeAsync(`${ROOT}lane/req/+/event-score/req/+`, { qos: 2 })
    client.on('message', (topic, payload) => {
      const m = /^volara\/v2\/lane\/req\/(\d+)\/event-score\/req\/(\d+)$/.exec(topic)
      if (!m) return
      const tNum = Number(m[1])
      if (!lanes.infos.has(tNum)) return
      const answer = {
        tNum,
        eventScore: { tNum, series: null, total: { cScore: 5000 + tNum * 100, innerTen: 2, status: 'InCompetition' } },
      }
      client.publish(`${ROOT}lane/req/${tNum}/event-score/res/${m[2]}`, JSON.stringify(answer), { qos: 2 })
      void payload
    })
    lanes.timer = setInterval(() => lanes.publishInfos(), periodMs)
    return lanes
  }

  // Starts (or changes) a lane; it reports at once and then on every tick.
  set(info: LaneInfo): void {
    const held = this.infos.get(info.tNum) ?? { tNum: info.tNum }
    const next = { ...held, ...info }
    this.infos.set(info.tNum, next)
    this.publishInfo(next)
  }

  silence(tNum: number): void {
    this.infos.delete(tNum)
  }

  private publishInfos(): void {
    for (const info of this.infos.values()) this.publishInfo(info)
  }

  private publishInfo(i: LaneInfo): void {
    const record = {
      tNum: i.tNum,
      lName: i.lName ?? '',
      startNum: 0,
      shooterName: i.shooterName ?? '',
      shooterNation: i.shooterNation ?? '',
      mode: i.mode ?? 'S',
      targetType: i.targetType ?? 'BP',
      eCd: i.eCd ?? '',
      acc: i.acc ?? 'RING',
      conStatus: 'CONNECTED',
      rdyEx: false,
      allShots: i.allShots ?? 0,
      enabledShots: i.allShots ?? 0,
      mShots: 0,
      sShots: i.allShots ?? 0,
      timestamp: new Date().toISOString(),
    }
    this.client.publish(`${ROOT}lane/monitor/${i.tNum}/target-info`, JSON.stringify(record), { qos: 0 })
  }

  shot(tNum: number, x: number, y: number, over: Record<string, unknown> = {}): void {
    const shot = {
      tNum,
      sId: `01J${String(Date.now()).padStart(23, '0')}`,
      cScore: 1040,
      oScore: 1040,
      x,
      y,
      mode: 'S',
      targetType: 'BP',
      timestamp: new Date().toISOString(),
      disabled: false,
      innerTen: true,
      illegal: false,
      noCoordinate: false,
      manual: false,
      extra: false,
      mShotNum: 0,
      sShotNum: 3,
      mShotCount: 0,
      sShotCount: 3,
      ...over,
    }
    this.client.publish(`${ROOT}lane/monitor/${tNum}/latest-shot`, JSON.stringify(shot), { qos: 1 })
  }

  trace(tNum: number, x: number, y: number, trajStatus = 'R', aiming = true): void {
    const p = { tNum, aiming, ready: true, score: 0, x, y, trajStatus }
    this.client.publish(`${ROOT}lane/monitor/${tNum}/trajectory`, JSON.stringify(p), { qos: 0 })
  }

  async close(): Promise<void> {
    clearInterval(this.timer)
    await this.client.endAsync().catch(() => {})
  }
}
