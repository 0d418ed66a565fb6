// The whole range for the system test, every part real: our broker, lanes (`lane --headless`, each with its
// own data and temporary folders as if on its own computer) beside target simulators of every dialect,
// `control --headless` on a project written by demo-project, and `view --headless` following all lanes.
// Also the outside peers the range talks to: a SIUS Rank client of control's data link, the printed PDFs,
// the project file and the lanes' shot logs, each read the way an outsider would read them.
import { execFileSync } from 'node:child_process'
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  readdirSync,
  writeFileSync,
  writeSync,
} from 'node:fs'
import { createConnection, type Socket } from 'node:net'
import { join } from 'node:path'
import type { ConfirmedShot } from '../common/frontend/src/types'
import { freePort, programPath, requireProgram, type RunningProgram, type Volara } from './fixtures'
import { startBroker } from './broker'
import { laneProgramData } from './lane_helpers'

// Every process started by `pid`, however deep, also those that moved to a process group of their own.
function descendants(pid: number): number[] {
  const found: number[] = []
  let tasks: string[] = []
  try {
    tasks = readdirSync(`/proc/${pid}/task`)
  } catch {
    return found
  }
  for (const task of tasks) {
    let children = ''
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8')
    } catch {
      continue
    }
    for (const child of children.split(' ').filter(Boolean).map(Number)) found.push(child, ...descendants(child))
  }
  return found
}

// Kills a program with everything it started at once, as a power cut would, and waits until it is gone.
export async function killHard(program: RunningProgram): Promise<void> {
  const child = program.process
  if (child.exitCode !== null || child.signalCode !== null) return
  const gone = new Promise<void>((r) => child.once('exit', () => r()))
  const all = [...descendants(child.pid!), -child.pid!]
  for (const pid of all) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      // Already gone.
    }
  }
  await gone
}

export interface RangeBroker {
  port: number
  program: RunningProgram
  // SIGKILL; then a new broker on the same port.
  kill(): Promise<void>
  restart(): Promise<void>
}

export async function startRangeBroker(volara: Volara): Promise<RangeBroker> {
  const first = await startBroker(volara)
  const broker: RangeBroker = {
    port: first.port,
    program: first.program,
    kill: () => killHard(broker.program),
    restart: async () => {
      broker.program = (await startBroker(volara, first.port)).program
    },
  }
  return broker
}

export type Model = 'BP216' | 'MT201' | 'RDTZIE1_Rifle' | 'RDTZIE1_Pistol'

export interface RangeLane {
  tNum: number
  model: Model
  sim: RunningProgram
  lane: RunningProgram
  // The lane's data folder (PROGRAMDATA), kept across a restart.
  programData: string
  shotLogDir: string
  // Fires one shot: x and y in hundredths of a millimetre, the score as the target reports it (10.4).
  fire(x: number, y: number, score: number): void
  killHard(): Promise<void>
  restart(): Promise<void>
  stop(): Promise<void>
}

export async function startRangeLane(
  volara: Volara,
  dir: string,
  brokerPort: number,
  tNum: number,
  model: Model,
): Promise<RangeLane> {
  const laneDir = join(dir, `lane${tNum}`)
  mkdirSync(laneDir, { recursive: true })
  const fifo = join(laneDir, 'sim.fifo')
  execFileSync('mkfifo', [fifo])
  const sim = await volara.start('target-sim', {
    raw: true,
    args: ['--model', model, '--aim', '0.2', '--trace-rate', '20', '--control', fifo],
    readyLine: /^(\/dev\/\S+)$/,
  })
  // One writer for the whole run, so the simulator never sees the end of its command stream.
  const fd = openSync(fifo, 'w')
  const programData = laneProgramData({ comPort: sim.url, hardware: model, brokerPort, targetNumber: tNum })
  const folder = join(programData, 'Volara', 'Volara Lane')
  const start = () => volara.start('lane', { programData, timeoutMs: 60_000 })
  const lane: RangeLane = {
    tNum,
    model,
    sim,
    lane: await start(),
    programData,
    shotLogDir: join(folder, 'ShotLog'),
    fire: (x, y, score) => {
      writeSync(fd, `shot ${x} ${y} ${score.toFixed(1)}\n`)
    },
    killHard: () => killHard(lane.lane),
    restart: async () => {
      lane.lane = await start()
    },
    stop: async () => {
      closeSync(fd)
      await lane.lane.stop()
      await sim.stop()
    },
  }
  return lane
}

// control's own settings: automatic score report when a competition finishes, and the data link.
export function controlProgramData(dir: string, linkPort: number): string {
  const data = join(dir, 'control-data')
  const folder = join(data, 'Volara', 'Volara Control')
  mkdirSync(folder, { recursive: true })
  writeFileSync(
    join(folder, 'config.toml'),
    [
      '[Print]',
      "AutoPrintReportType = 'ScoreReport'",
      '[DataLink]',
      'EnabledSiusRankLink = true',
      `SiusRankLinkPort = ${linkPort}`,
      '',
    ].join('\n'),
  )
  return data
}

export interface StartRow {
  relay: string
  tNum: number
  startNum: number
  eventCode: string
  laneName: string
  shooterName: string
  shooterNation: string
}

function csvField(text: string): string {
  return /[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

// A project file as the range officer would have prepared it: events from the shipped templates, the
// targets, the start list (imported through the project's own CSV import) and the broker settings.
export function writeProject(dir: string, brokerPort: number, events: string[], rows: StartRow[]): string {
  const csv = join(dir, 'startlist.csv')
  writeFileSync(
    csv,
    [
      'Relay,TargetNumber,StartNumber,EventCode,LaneName,ShooterName,ShooterNation',
      ...rows.map((r) =>
        [r.relay, String(r.tNum), String(r.startNum), r.eventCode, r.laneName, r.shooterName, r.shooterNation]
          .map(csvField)
          .join(','),
      ),
      '',
    ].join('\n'),
  )
  const project = join(dir, 'match.voctl')
  const tNums = rows.map((r) => r.tNum)
  const args = [
    '--out',
    project,
    '--name',
    'System test',
    '--broker',
    `127.0.0.1:${brokerPort}`,
    '--targets',
    `${Math.min(...tNums)}-${Math.max(...tNums)}`,
  ]
  for (const e of events) args.push('--event', e)
  args.push('--start-list', csv)
  requireProgram('demo-project')
  execFileSync(programPath('demo-project'), args, { encoding: 'utf8' })
  return project
}

// ---- shot logs, read back as the lane reads them ----

// A shot as its log line holds it: everything but the numbers, which the lane works out again on reading.
export type LoggedShot = Omit<ConfirmedShot, 'mShotNum' | 'sShotNum' | 'mShotCount' | 'sShotCount'>

export interface ShotLog {
  name: string
  shots: LoggedShot[]
  // Records by type, for counting.
  records: { SHT: number; DSA: number; EXT: number }
}

export function shotLogNames(dir: string): string[] {
  if (!existsSync(dir)) return []
  return readdirSync(dir)
    .filter((n) => n.endsWith('.log'))
    .sort()
    .reverse()
}

export function readShotLog(dir: string, name: string): ShotLog {
  const shots: LoggedShot[] = []
  const records = { SHT: 0, DSA: 0, EXT: 0 }
  for (const line of readFileSync(join(dir, name), 'utf8').split('\n')) {
    const f = line.split('\t')
    if (f[0] === 'SHT' && f.length === 16) {
      records.SHT++
      shots.push({
        timestamp: f[1]!,
        sId: f[2]!,
        cScore: Number(f[3]),
        oScore: Number(f[4]),
        x: Number(f[5]),
        y: Number(f[6]),
        mode: f[7]!,
        targetType: f[8]!,
        disabled: f[9] === 'true',
        innerTen: f[10] === 'true',
        illegal: f[11] === 'true',
        noCoordinate: f[12] === 'true',
        manual: f[13] === 'true',
        extra: f[14] === 'true',
        tNum: Number(f[15]),
      })
    } else if ((f[0] === 'DSA' || f[0] === 'EXT') && f.length === 4) {
      records[f[0]]++
      const shot = shots.find((s) => s.sId === f[2])
      if (shot && f[0] === 'DSA') shot.disabled = f[3] === 'true'
      if (shot && f[0] === 'EXT') shot.extra = f[3] === 'true'
    }
  }
  return { name, shots, records }
}

// The lane's current log: the newest by name (names start with the event's start time).
export function currentShotLog(dir: string): ShotLog | undefined {
  const [name] = shotLogNames(dir)
  return name ? readShotLog(dir, name) : undefined
}

// ---- the SIUS Rank data link, seen from a client ----

export interface LinkClient {
  lines: string[]
  close(): void
}

export async function connectLink(port: number, timeoutMs = 20_000): Promise<LinkClient> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const socket = await new Promise<Socket | undefined>((resolve) => {
      const s = createConnection({ host: '127.0.0.1', port })
      s.once('connect', () => resolve(s))
      s.once('error', () => resolve(undefined))
    })
    if (socket) {
      const client: LinkClient = { lines: [], close: () => socket.destroy() }
      let pending = ''
      socket.setEncoding('latin1')
      socket.on('data', (chunk: string) => {
        pending += chunk
        let end: number
        while ((end = pending.indexOf('\r\n')) >= 0) {
          client.lines.push(pending.slice(0, end))
          pending = pending.slice(end + 2)
        }
      })
      return client
    }
    if (Date.now() > deadline) throw new Error(`the data link does not accept on ${port}`)
    await new Promise((r) => setTimeout(r, 200))
  }
}

// The "_SHOT" line a ranking client should receive for a shot as it now stands, worked out from the shot's
// own fields. `count` is its shot count within its mode (every shot of the mode, counted or not).
export function expectedShotLine(shot: LoggedShot, count: number, startNum: number, acc: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/.exec(shot.timestamp)
  if (!m) throw new Error(`not a shot time: ${shot.timestamp}`)
  const [, year, month, day, hh, mm, ss, fraction = ''] = m
  const hundredths = Number((fraction + '00').slice(0, 2))
  const dayOfYear = (Date.UTC(+year!, +month! - 1, +day!) - Date.UTC(+year!, 0, 1)) / 86_400_000
  const sinceNewYear = ((dayOfYear * 24 + +hh!) * 60 + +mm!) * 60 + +ss!
  const ring = acc === 'RING'
  let flags = 0
  if (shot.mode === 'S') flags += 32
  if (shot.innerTen) flags += 512
  if (shot.disabled) flags += 8
  if (shot.cScore === 0) flags += 256
  const metres = (v: number) => {
    const sign = v < 0 ? '-' : ''
    const a = Math.abs(v)
    return `${sign}${Math.floor(a / 100_000)}.${String(a % 100_000).padStart(5, '0')}000`
  }
  return [
    '_SHOT',
    shot.tNum - 1,
    shot.tNum,
    startNum,
    60,
    0,
    `${hh}:${mm}:${ss}.${String(hundredths).padStart(2, '0')}`,
    shot.illegal ? 12 : 3,
    ring ? 1 : 16,
    flags,
    ring ? Math.floor(shot.cScore / 100) : Math.floor(shot.cScore / 10),
    ring ? Math.floor(shot.oScore / 10) : 0,
    0,
    count,
    shot.noCoordinate ? '-3' : metres(shot.x),
    shot.noCoordinate ? '-3' : metres(shot.y),
    900,
    0,
    0,
    '655.35',
    sinceNewYear * 100 + hundredths,
    65535,
    0,
    0,
  ].join(';')
}

// Shot counts within each mode, in list order, as the lane numbers them.
export function modeCounts(shots: LoggedShot[]): number[] {
  let s = 0
  let r = 0
  return shots.map((shot) => (shot.mode === 'S' ? ++s : shot.mode === 'R' ? ++r : 0))
}

// ---- printed reports ----

export function printedPdfs(dir: string): string[] {
  if (!existsSync(dir)) return []
  return readdirSync(dir)
    .filter((n) => n.endsWith('.pdf'))
    .sort()
    .map((n) => join(dir, n))
}

// The report's text lines: words that share a baseline, left to right. Reading words by their boxes keeps
// the ring numbers of the small face drawings (drawn beside the tables and clipped there) out of the lines.
export function pdfLines(file: string): string[] {
  const xml = execFileSync('pdftotext', ['-bbox', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' })
  const lines = new Map<string, { x: number; text: string }[]>()
  for (const [pageNo, page] of xml.split('<page ').slice(1).entries()) {
    for (const m of page.matchAll(
      /<word xMin="([\d.]+)" yMin="[\d.]+" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g,
    )) {
      const key = `${pageNo}:${Number(m[2]).toFixed(1)}`
      const line = lines.get(key) ?? []
      line.push({
        x: Number(m[1]),
        text: m[3]!.replaceAll('&amp;', '&').replaceAll('&lt;', '<').replaceAll('&gt;', '>'),
      })
      lines.set(key, line)
    }
  }
  return [...lines.values()].map((words) =>
    words
      .sort((a, b) => a.x - b.x)
      .map((w) => w.text)
      .join(' '),
  )
}

// ---- the project file ----

export interface StoredShot {
  TARGET_NUMBER: number
  SHOT_ID: string
  C_SCORE: number
  MODE: string
  DISABLED: number
  EXTRA: number
  MANUAL: number
  INNER_TEN: number
  NO_COORDINATE: number
}

// The received shots as control stored them; control may be writing at that moment, so wait for its lock.
export function storedShots(project: string): StoredShot[] {
  const out = execFileSync(
    'sqlite3',
    [
      '-readonly',
      '-json',
      '-cmd',
      '.timeout 5000',
      project,
      'SELECT TARGET_NUMBER, SHOT_ID, C_SCORE, MODE, DISABLED, EXTRA, MANUAL, INNER_TEN, NO_COORDINATE FROM RECEIVED_SHOTS',
    ],
    { encoding: 'utf8' },
  ).trim()
  return out ? (JSON.parse(out) as StoredShot[]) : []
}

// The results website on a free loopback port, following the range's broker.
export async function startResults(volara: Volara, brokerPort: number): Promise<RunningProgram> {
  const port = await freePort()
  return volara.start('results', {
    raw: true,
    args: ['--broker', `127.0.0.1:${brokerPort}`, '--listen', `127.0.0.1:${port}`],
    readyLine: /^Volara Results: (http:\/\/\S+)/,
  })
}
