// Load figures for a whole range: N lanes (`lane --headless`, each with its own data and temporary folders and a
// config.toml that connects it to its target and to the broker) beside BPT-216 simulators streaming aiming traces
// and firing a shot every few seconds, our `broker`, `control --headless` on a project with all N targets (page open
// in headless Chromium, connected to the broker by its button) and `view --headless` following all N lanes (page
// open in a second Chromium). For each N it measures, over a window of --seconds:
//   - shot latency from the simulator's write (target-sim --stamp) to the event reaching control's page (p50/p99),
//   - CPU of broker, control and view (watcher and program) and the sum over all lanes, as % of one core,
//   - shots fired vs received by control's page (and by view's page, and stored in the project file),
//   - aiming-trace points the simulators sent vs those view's page received,
//   - the load average, since the machine is shared.
//
//   node tools/bench/range_load.mjs [--bin build/bin] [--sizes 10,50,100,300,max] [--seconds 60] [--warmup 10]
//        [--interval 5] [--rate 60] [--aim 1.5] [--batch 10] [--grace 5] [--margin 4000]
//        [--md FILE] [--json FILE] [--keep] [--virtual [--only control|view]]
//
// --virtual: the lanes and their targets are one `virtual-range` process (tools/bench/virtual-range) instead of N
//   lane processes beside N simulators, so that the range programs, not the simulation, take the machine: sizes up
//   to 1,000 lanes fit. Shot latency then runs from the shot's publication by the virtual lane to its arrival on
//   control's page, in control's project file (polled every 5 ms) and on view's page; CPU and memory (PSS) are
//   given for broker, control, view and each page's browser. --only control (or view) leaves the other program and
//   its page out, to measure how many lanes one control (or one view) follows with the machine to itself.
//
// --interval: mean seconds between two shots of one lane (each lane its own phase, ±20 % jitter).
// --rate: trace points per second while aiming (60 is the BPT-216's). --batch: lanes started at once.
// --grace: seconds after the window in which a shot fired inside it may still arrive (and be stored).
// --margin: process ids left to the rest of the machine; a size whose lanes would not fit under kernel.pid_max
//   (every thread takes an id) or into the free memory is recorded as not run. The size "max" is the most lanes
//   (in tens) that fit, measured after the other sizes.
// --md writes the results as Markdown tables, --json as data; --keep leaves the data folders in $TMPDIR.
// Ctrl+C (or SIGTERM) stops every program, simulator and browser it started; so does the end of the run.
import { spawn, execFileSync } from 'node:child_process'
import {
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
  writeSync,
  constants as fsc,
} from 'node:fs'
import { cpus, tmpdir, totalmem, release } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
const opt = {
  bin: '',
  sizes: '10,50,100,300',
  seconds: 60,
  warmup: 10,
  interval: 5,
  rate: 60,
  aim: 1.5,
  batch: 10,
  grace: 5,
  margin: 4000,
  md: '',
  json: '',
  keep: false,
  virtual: false,
  only: '',
}
for (let i = 2; i < process.argv.length; i++) {
  const k = process.argv[i].replace(/^--/, '')
  if (!(k in opt)) throw new Error(`unknown option --${k}`)
  if (typeof opt[k] === 'boolean') opt[k] = true
  else opt[k] = typeof opt[k] === 'number' ? Number(process.argv[++i]) : process.argv[++i]
}
if (!opt.bin)
  opt.bin = existsSync(join(repo, 'build/bin/lane')) ? join(repo, 'build/bin') : join(repo, 'build-test/bin')
const bin = resolve(opt.bin)
// "max": the most lanes (in tens) that fit on this machine by the limits below, once the other sizes have run.
const sizes = opt.sizes.split(',').map((v) => (v === 'max' ? v : Number(v)))
if (opt.only && (!opt.virtual || !['control', 'view'].includes(opt.only)))
  throw new Error('--only takes control or view, with --virtual')
if (opt.interval < opt.aim + 1) throw new Error('--interval must leave the aim and the follow-through room (aim + 1 s)')
const CHROMIUM = process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium'
const HZ = 100 // clock ticks per second of /proc/<pid>/stat on Linux
const RELEASE_ENDPOINT = 'http://127.0.0.1:9/' // no program looks for a newer release on the network

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const log = (...a) => console.log(`[${new Date().toISOString().slice(11, 19)}]`, ...a)

// ---- processes: every program runs in a process group of its own, stopped as a group ----

const groups = new Set()
const browsers = new Set()
const sandboxes = new Set()
let stopping = false

function startGroup(exe, args, { cwd, env, out }) {
  const fd = out ? openSync(out, 'a') : 'ignore'
  const child = spawn(exe, args, {
    cwd,
    env: { ...process.env, ...env },
    stdio: ['ignore', out ? fd : 'pipe', out ? fd : 'ignore'],
    detached: true,
  })
  if (out) closeSync(fd)
  child.once('error', (err) => {
    child.exitedWith = err.code ?? String(err)
  })
  if (child.pid === undefined) return child
  groups.add(child.pid)
  child.once('exit', (code, signal) => {
    child.exitedWith = signal ?? code
  })
  return child
}

function groupAlive(pid) {
  try {
    process.kill(-pid, 0)
    return true
  } catch {
    return false
  }
}

async function stopGroups(pids) {
  for (const pid of pids) {
    try {
      process.kill(-pid, 'SIGTERM')
    } catch {
      // already gone
    }
  }
  const end = Date.now() + 8000
  while (Date.now() < end && pids.some(groupAlive)) await sleep(100)
  for (const pid of pids) {
    try {
      process.kill(-pid, 'SIGKILL')
    } catch {
      // already gone
    }
    groups.delete(pid)
  }
}

async function stopEverything() {
  for (const b of [...browsers]) {
    await b.close().catch(() => {})
    browsers.delete(b)
  }
  await stopGroups([...groups])
  if (!opt.keep) for (const dir of sandboxes) rmSync(dir, { recursive: true, force: true })
  sandboxes.clear()
}

for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    if (stopping) return
    stopping = true
    log(`${sig}: stopping everything`)
    stopEverything().finally(() => process.exit(130))
  })
}
// Last resort when the script dies of an error: no program outlives it, no folder stays behind.
process.on('exit', () => {
  for (const pid of groups) {
    try {
      process.kill(-pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }
  if (!opt.keep) for (const dir of sandboxes) rmSync(dir, { recursive: true, force: true })
})

async function waitFileLine(path, re, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    try {
      const m = re.exec(readFileSync(path, 'utf8'))
      if (m) return m
    } catch {
      // not written yet
    }
    await sleep(100)
  }
  throw new Error(`${what} did not come up within ${timeoutMs / 1000} s; see ${path}`)
}

function freePort() {
  return Number(
    execFileSync('python3', [
      '-c',
      'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])',
    ]).toString(),
  )
}

// ---- /proc ----

function readProc(path) {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return ''
  }
}
function ticks(pid) {
  const s = readProc(`/proc/${pid}/stat`)
  if (!s) return 0
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ')
  return Number(f[11]) + Number(f[12])
}
function tree(pid) {
  const out = [pid]
  for (let i = 0; i < out.length; i++) {
    let tasks = []
    try {
      tasks = readdirSync(`/proc/${out[i]}/task`)
    } catch {
      // the process has ended
    }
    for (const t of tasks)
      for (const c of readProc(`/proc/${out[i]}/task/${t}/children`).split(' ')) if (c.trim()) out.push(Number(c))
  }
  return out
}
function statusField(pid, key) {
  const m = new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readProc(`/proc/${pid}/status`))
  return m ? Number(m[1]) : 0
}
// Proportional set size: shared library pages count once across the processes sharing them, so a sum over
// hundreds of lanes says what they really take (a sum of RSS counts the libraries once per lane).
function pssKB(pid) {
  const m = /^Pss:\s+(\d+)/m.exec(readProc(`/proc/${pid}/smaps_rollup`))
  return m ? Number(m[1]) : 0
}
const loadAvg = () => Number(readProc('/proc/loadavg').split(' ')[0])
const threadsNow = () => Number(readProc('/proc/loadavg').split(' ')[3].split('/')[1])
const pidMax = () => Number(readProc('/proc/sys/kernel/pid_max'))
const memAvailableMB = () => Math.round(Number(/MemAvailable:\s+(\d+)/.exec(readProc('/proc/meminfo'))[1]) / 1024)

// ---- the pages: an init script records what the program's event stream delivers, as it arrives ----

// Wraps EventSource so that our listener, added first, sees every frame before the page's own handler.
const PAGE_HOOK = `(() => {
  const b = (window.__bench = { shots: [], info: {}, trace: {}, events: 0, lastSeq: 0, gaps: 0 })
  const now = () => performance.timeOrigin + performance.now()
  const Native = window.EventSource
  class Hooked extends Native {
    constructor(url, init) {
      super(url, init)
      this.addEventListener('message', (ev) => {
        const t = now()
        // One event a message, or a batch of them (the programs' pages ask for batches).
        const parsed = JSON.parse(ev.data)
        for (const e of Array.isArray(parsed) ? parsed : [parsed]) {
          b.events++
          const seq = Number(e.seq ?? 0)
          if (b.lastSeq && seq > b.lastSeq + 1) b.gaps += seq - b.lastSeq - 1
          if (seq > b.lastSeq) b.lastSeq = seq
          if (e.name === 'ReceivedTrajectory') {
            if (e.data?.aiming === true) {
              const n = Number(e.data.tNum ?? 0)
              b.trace[n] = (b.trace[n] ?? 0) + 1
            }
          } else if (e.name === 'ReceivedLatestShot') {
            const s = e.data
            b.shots.push([s.tNum, s.x, s.y, s.sId, t, b.trace[s.tNum] ?? 0])
          } else if (e.name === 'ReceivedTargetInfo') {
            const i = e.data
            b.info[i.tNum] = [i.conStatus, Date.now()]
          }
        }
      })
    }
  }
  window.EventSource = Hooked
})()`

async function openPage(url, viewport) {
  const profile = mkdtempSync(join(tmpdir(), 'volara-range-load-chromium-'))
  sandboxes.add(profile)
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
    ],
    viewport,
    locale: 'ja-JP',
  })
  const close = context.close.bind(context)
  const handle = {
    context,
    close: async () => {
      await close().catch(() => {})
      rmSync(profile, { recursive: true, force: true })
      sandboxes.delete(profile)
    },
  }
  browsers.add(handle)
  await context.addInitScript(PAGE_HOOK)
  const page = context.pages()[0] ?? (await context.newPage())
  await page.goto(url)
  // The browser's own processes: the one started on this profile, and what it started.
  const main = tree(process.pid).find((p) => !groups.has(p) && readProc(`/proc/${p}/cmdline`).includes(profile))
  handle.pids = () => (main ? tree(main) : [])
  return { page, handle }
}

// Lanes whose target information said CONNECTED (to the target) within the last 3 s.
const connectedLanes = (page) =>
  page.evaluate(
    () => Object.values(window.__bench.info).filter(([s, t]) => s === 'CONNECTED' && Date.now() - t < 3000).length,
  )

// ---- one size ----

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}

async function runSize(n, perLane) {
  const r = { n, status: 'ok', notes: [], loadBefore: loadAvg() }
  // Every thread takes a process id: the lanes must fit under pid_max beside everything else on the machine.
  const need = n * perLane.threads + 600
  const room = pidMax() - threadsNow() - opt.margin
  if (need > room) {
    r.status = 'not run'
    r.notes.push(
      `${n} lanes need about ${need} process ids (${perLane.threads} threads a lane), ` +
        `${room} are free under kernel.pid_max ${pidMax()} with ${opt.margin} left to the rest of the machine`,
    )
    return r
  }
  const memNeed = n * perLane.rssMB + 1500
  if (memNeed > memAvailableMB()) {
    r.status = 'not run'
    r.notes.push(`${n} lanes need about ${memNeed} MB, ${memAvailableMB()} MB available`)
    return r
  }

  const work = mkdtempSync(join(tmpdir(), `volara-range-load-${n}-`))
  sandboxes.add(work)
  const own = new Set()
  const track = (c) => (c.pid && own.add(c.pid), c)
  let control, view
  try {
    // broker
    const port = freePort()
    mkdirSync(join(work, 'broker/tmp'), { recursive: true })
    const broker = track(
      startGroup(join(bin, 'broker'), ['-p', String(port)], {
        cwd: join(work, 'broker'),
        env: { PROGRAMDATA: join(work, 'broker'), TMPDIR: join(work, 'broker/tmp') },
        out: join(work, 'broker/output.log'),
      }),
    )
    await waitFileLine(join(work, 'broker/output.log'), new RegExp(`TCP port ${port} standby`), 'broker')

    // control on a project with every target
    const project = join(work, 'range.voctl')
    const wantControl = opt.only !== 'view'
    const wantView = opt.only !== 'control'
    let cp, vp
    if (wantControl) {
      execFileSync(join(bin, 'demo-project'), [
        '--out',
        project,
        '--name',
        `負荷測定 ${n} 射座`,
        '--broker',
        `127.0.0.1:${port}`,
        '--targets',
        `1-${n}`,
      ])
      mkdirSync(join(work, 'control/tmp'), { recursive: true })
      mkdirSync(join(work, 'control/printed'), { recursive: true })
      control = track(
        startGroup(join(bin, 'control'), ['--headless', '--port', '0', project], {
          cwd: join(work, 'control'),
          env: {
            PROGRAMDATA: join(work, 'control'),
            TMPDIR: join(work, 'control/tmp'),
            VOLARA_PRINT_DIR: join(work, 'control/printed'),
            VOLARA_RELEASE_ENDPOINT: RELEASE_ENDPOINT,
          },
          out: join(work, 'control/output.log'),
        }),
      )
      const controlUrl = (await waitFileLine(join(work, 'control/output.log'), /^VOLARA_URL (\S+)/m, 'control'))[1]
      cp = await openPage(controlUrl, { width: 1920, height: 1080 })
      const button = cp.page.locator('.broker-button')
      await button.waitFor({ timeout: 30000 })
      await button.click()
      await cp.page.locator('.broker-button[data-status="CONNECTED"]').waitFor({ timeout: 30000 })
    }

    // view following every lane (target numbers end at 999)
    if (wantView) {
      const viewConf = join(work, 'view/Volara/Volara View')
      mkdirSync(viewConf, { recursive: true })
      mkdirSync(join(work, 'view/tmp'), { recursive: true })
      const rows = Math.min(50, Math.max(1, Math.round(Math.sqrt(n / 1.7))))
      writeFileSync(
        join(viewConf, 'config.toml'),
        `[Connection]\nAutoConnectToBroker = true\n[View]\nViewTargets = '1-${Math.min(n, 999)}'\nViewRows = ${rows}\n` +
          `[Broker]\nProtocol = 'mqtt'\nHost = '127.0.0.1'\nPort = ${port}\n`,
      )
      view = track(
        startGroup(join(bin, 'view'), ['--headless', '--port', '0'], {
          cwd: join(work, 'view'),
          env: {
            PROGRAMDATA: join(work, 'view'),
            TMPDIR: join(work, 'view/tmp'),
            VOLARA_RELEASE_ENDPOINT: RELEASE_ENDPOINT,
          },
          out: join(work, 'view/output.log'),
        }),
      )
      const viewUrl = (await waitFileLine(join(work, 'view/output.log'), /^VOLARA_URL (\S+)/m, 'view'))[1]
      vp = await openPage(viewUrl, { width: 1920, height: 1080 })
    }

    if (opt.virtual) return await measureVirtual(r, { n, work, port, project, broker, control, view, cp, vp, track })

    // lanes beside their simulated targets, in batches
    const lanes = []
    const startedAt = Date.now()
    for (let first = 1; first <= n; first += opt.batch) {
      const last = Math.min(n, first + opt.batch - 1)
      for (let t = first; t <= last; t++) lanes.push(await startLane(work, port, t, track))
      const end = Date.now() + 60000 + 1000 * (last - first + 1)
      while ((await connectedLanes(cp.page)) < last && Date.now() < end) await sleep(500)
      const up = await connectedLanes(cp.page)
      const dead = lanes.filter((l) => l.lane.exitedWith !== undefined || l.sim.exitedWith !== undefined)
      if (dead.length)
        r.notes.push(`${dead.length} lane(s) or simulator(s) ended during start-up (lane ${dead[0].tNum} first)`)
      if (up < last) {
        r.status = 'partial'
        r.notes.push(
          `start-up stopped: only ${up} of ${last} lanes reported a connected target to control within the time`,
        )
        break
      }
      log(`N=${n}: ${up} lanes up`)
    }
    r.startupSeconds = Math.round((Date.now() - startedAt) / 1000)
    r.lanesUp = await connectedLanes(cp.page)
    const tiles = await vp.page.evaluate(() => Object.keys(window.__bench.info).length)
    if (tiles < r.lanesUp) r.notes.push(`view had heard of ${tiles} lanes only`)

    // Shots: each lane its own phase, the interval with ±20 % jitter.
    const t0Shots = Date.now()
    for (const [i, l] of lanes.entries()) l.next = t0Shots + ((i + Math.random()) / lanes.length) * opt.interval * 1000
    let shooting = true
    const shooter = (async () => {
      while (shooting) {
        const now = Date.now()
        for (const l of lanes) {
          if (now < l.next) continue
          try {
            writeSync(l.fifo, 'shot\n')
          } catch {
            // a lane that has gone takes no more shots
          }
          l.next = now + opt.interval * 1000 * (0.8 + 0.4 * Math.random())
        }
        await sleep(20)
      }
    })()

    log(`N=${n}: warm-up ${opt.warmup} s`)
    await sleep(opt.warmup * 1000)
    const roles = {
      broker: () => tree(broker.pid),
      control: () => tree(control.pid),
      view: () => tree(view.pid),
      lanes: () => lanes.flatMap((l) => tree(l.lane.pid)),
      sims: () => lanes.map((l) => l.sim.pid),
      chromium: () => [...cp.handle.pids(), ...vp.handle.pids()],
    }
    const pids = Object.fromEntries(Object.entries(roles).map(([k, f]) => [k, f()]))
    const sum = (list) => list.reduce((a, p) => a + ticks(p), 0)
    const c0 = Object.fromEntries(Object.entries(pids).map(([k, list]) => [k, sum(list)]))
    const t0 = Date.now()
    r.loadStart = loadAvg()
    log(`N=${n}: measuring ${opt.seconds} s`)
    await sleep(opt.seconds * 1000)
    const t1 = Date.now()
    const c1 = Object.fromEntries(Object.entries(pids).map(([k, list]) => [k, sum(list)]))
    r.loadEnd = loadAvg()
    shooting = false
    await shooter
    r.cpu = Object.fromEntries(Object.keys(c0).map((k) => [k, (100 * (c1[k] - c0[k])) / HZ / ((t1 - t0) / 1000)]))
    const laneChildren = lanes.map((l) => tree(l.lane.pid).at(-1))
    r.laneThreads = Math.max(...laneChildren.map((p) => statusField(p, 'Threads')))
    r.laneRssMB = Math.round(lanes.flatMap((l) => tree(l.lane.pid)).reduce((a, p) => a + pssKB(p), 0) / 1024)
    // What a lane took here replaces the first guess; a larger size keeps the largest seen.
    perLane.threads = Math.max(perLane.measured ? perLane.threads : 0, r.laneThreads + 3)
    perLane.rssMB = Math.max(perLane.measured ? perLane.rssMB : 0, Math.ceil(r.laneRssMB / lanes.length) + 5)
    perLane.measured = true
    await sleep(opt.grace * 1000) // late arrivals of shots fired inside the window

    // What the pages saw.
    const controlSaw = await cp.page.evaluate(() => window.__bench)
    const viewSaw = await vp.page.evaluate(() => window.__bench)
    Object.assign(r, tally(lanes, controlSaw, viewSaw, t0, t1))
    r.stored = countStored(project, r.receivedIds)
    delete r.receivedIds
    r.gaps = { control: controlSaw.gaps, view: viewSaw.gaps }
    r.seconds = (t1 - t0) / 1000
    for (const l of lanes)
      if (l.lane.exitedWith !== undefined) r.notes.push(`lane ${l.tNum} ended (${l.lane.exitedWith})`)
    return r
  } catch (err) {
    r.status = 'failed'
    r.notes.push(String(err.message ?? err).split('\n')[0])
    return r
  } finally {
    for (const b of [...browsers]) {
      await b.close()
      browsers.delete(b)
    }
    await stopGroups([...own])
    if (!opt.keep) rmSync(work, { recursive: true, force: true })
    sandboxes.delete(work)
  }
}

// ---- the virtual range: N lanes from one process ----

// Prints "<SHOT_ID> <unix ms>" for every row that appears in RECEIVED_SHOTS. The project file is in write-ahead-log
// mode, so this reader never holds up control's commits; each poll is one short read.
const STORE_WATCH = `
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=5)
last = 0
while True:
    try:
        rows = db.execute('SELECT rowid, SHOT_ID FROM RECEIVED_SHOTS WHERE rowid > ? ORDER BY rowid', (last,)).fetchall()
    except sqlite3.OperationalError:
        rows = []
    now = int(time.time() * 1000)
    for rowid, sid in rows:
        last = max(last, rowid)
        print(sid, now)
    if rows:
        sys.stdout.flush()
    time.sleep(0.005)
`

function readPairs(path, re) {
  const out = []
  for (const line of readProc(path).split('\n')) {
    const m = re.exec(line)
    if (m) out.push(m)
  }
  return out
}

async function measureVirtual(r, { n, work, port, project, broker, control, view, cp, vp, track }) {
  const shotsFile = join(work, 'shots.txt')
  const storedFile = join(work, 'stored.txt')
  const rangeLog = join(work, 'virtual-range.log')
  const watcher = cp
    ? track(startGroup('python3', ['-c', STORE_WATCH, project], { cwd: work, out: storedFile }))
    : undefined
  const probe = (cp ?? vp).page // whichever page is open counts the lanes that report
  const startedAt = Date.now()
  const range = track(
    startGroup(
      join(bin, 'virtual-range'),
      [
        '--port',
        String(port),
        '--lanes',
        String(n),
        '--interval',
        String(opt.interval),
        '--rate',
        String(opt.rate),
        '--aim',
        String(opt.aim),
        '--shots-file',
        shotsFile,
        '--report',
        '0',
      ],
      { cwd: work, out: rangeLog },
    ),
  )
  const ready = Number((await waitFileLine(rangeLog, /^VRANGE_READY (\d+)/m, 'virtual-range', 180000))[1])
  if (ready < n) {
    r.status = 'partial'
    r.notes.push(`only ${ready} of ${n} virtual lanes connected to the broker`)
  }
  const upBy = Date.now() + 60000
  while ((await connectedLanes(probe)) < ready && Date.now() < upBy) await sleep(500)
  r.startupSeconds = Math.round((Date.now() - startedAt) / 1000)
  r.lanesUp = await connectedLanes(probe)
  if (r.lanesUp < ready) r.notes.push(`the page heard target information from ${r.lanesUp} of ${ready} lanes`)
  const tiles = vp ? await vp.page.evaluate(() => Object.keys(window.__bench.info).length) : r.lanesUp
  if (tiles < Math.min(r.lanesUp, 999)) r.notes.push(`view had heard of ${tiles} lanes only`)
  log(`N=${n}: ${r.lanesUp} virtual lanes up; warm-up ${opt.warmup} s`)
  await sleep(opt.warmup * 1000)

  const roles = {
    broker: tree(broker.pid),
    control: control ? tree(control.pid) : [],
    view: view ? tree(view.pid) : [],
    controlPage: cp ? cp.handle.pids() : [],
    viewPage: vp ? vp.handle.pids() : [],
    range: tree(range.pid),
    watcher: watcher ? [watcher.pid] : [],
  }
  const sum = (list) => list.reduce((a, p) => a + ticks(p), 0)
  const c0 = Object.fromEntries(Object.entries(roles).map(([k, list]) => [k, sum(list)]))
  const t0 = Date.now()
  r.loadStart = loadAvg()
  log(`N=${n}: measuring ${opt.seconds} s`)
  await sleep(opt.seconds * 1000)
  const t1 = Date.now()
  const c1 = Object.fromEntries(Object.entries(roles).map(([k, list]) => [k, sum(list)]))
  r.loadEnd = loadAvg()
  r.cpu = Object.fromEntries(Object.keys(c0).map((k) => [k, (100 * (c1[k] - c0[k])) / HZ / ((t1 - t0) / 1000)]))
  r.memMB = Object.fromEntries(
    Object.entries(roles).map(([k, list]) => [k, Math.round(list.reduce((a, p) => a + pssKB(p), 0) / 1024)]),
  )
  const program = (pid) => tree(pid).at(-1) // the program under its crash watcher
  const threads = (c) => (c ? statusField(program(c.pid), 'Threads') : NaN)
  r.threads = { broker: threads(broker), control: threads(control), view: threads(view) }
  await sleep(opt.grace * 1000) // late arrivals of shots fired inside the window

  // The range's own summary (its CPU, what it sent), then what the pages and the project file saw.
  process.kill(-range.pid, 'SIGTERM')
  const summary = await waitFileLine(rangeLog, /^VRANGE_SUMMARY (\{.*\})$/m, "the virtual range's summary", 60000)
  r.range = JSON.parse(summary[1])
  const nothing = { shots: [], trace: {}, gaps: NaN }
  const controlSaw = cp ? await cp.page.evaluate(() => window.__bench) : nothing
  const viewSaw = vp ? await vp.page.evaluate(() => window.__bench) : nothing
  const arrivals = (saw) => new Map(saw.shots.map(([, , , sId, at]) => [sId, at]))
  const atControl = arrivals(controlSaw)
  const atView = arrivals(viewSaw)
  const stored = new Map(readPairs(storedFile, /^(\S+) (\d+)$/).map((m) => [m[1], Number(m[2])]))
  const lat = { control: [], stored: [], view: [] }
  let fired = 0
  for (const m of readPairs(shotsFile, /^(\d+) (\S+) (\d+)$/)) {
    const at = Number(m[3])
    if (at < t0 || at > t1) continue
    fired++
    const sId = m[2]
    if (atControl.has(sId)) lat.control.push(atControl.get(sId) - at)
    if (stored.has(sId)) lat.stored.push(stored.get(sId) - at)
    if (atView.has(sId)) lat.view.push(atView.get(sId) - at)
  }
  r.fired = fired
  r.latencies = {}
  for (const [k, list] of Object.entries(lat)) {
    list.sort((a, b) => a - b)
    const absent = k === 'view' ? !vp : !cp
    r.latencies[k] = {
      received: absent ? NaN : list.length,
      p50: percentile(list, 50),
      p99: percentile(list, 99),
      max: list.at(-1) ?? NaN,
    }
  }
  // The page counts aiming points; the range's count also holds the one point after each shot.
  r.trace = {
    sent: r.range.tracePoints - r.range.shots,
    seen: vp ? Object.values(viewSaw.trace).reduce((a, v) => a + v, 0) : '–',
  }
  r.gaps = { control: controlSaw.gaps, view: viewSaw.gaps }
  r.seconds = (t1 - t0) / 1000
  return r
}

function markdownVirtual(results, m, startedAt) {
  const out = []
  out.push(
    `Measured ${startedAt.toISOString().slice(0, 16).replace('T', ' ')} UTC with \`node tools/bench/range_load.mjs --virtual\` ` +
      `(--seconds ${opt.seconds} --warmup ${opt.warmup} --interval ${opt.interval} --rate ${opt.rate} --aim ${opt.aim} --grace ${opt.grace}${opt.only ? ` --only ${opt.only}` : ''}).`,
  )
  out.push('')
  out.push(`Machine: ${m.cpu}, ${m.memory}, Linux ${m.kernel}; programs from ${m.build}; Chromium ${CHROMIUM}.`)
  out.push('')
  out.push(
    `| N | shots published in the window | at control's page: count, p50 / p99 (ms) | in the project file: count, p50 / p99 (ms) | at view's page: count, p50 / p99 (ms) | seq gaps control / view | aiming points published / reaching view's page (whole run) | load avg 1 min (before → end of window) |`,
  )
  out.push('|---|---|---|---|---|---|---|---|')
  const lat = (l) => (Number.isFinite(l.received) ? `${l.received}, ${f0(l.p50)} / ${f0(l.p99)}` : 'not run')
  for (const r of results) {
    if (r.fired === undefined) {
      out.push(`| ${r.n} | ${r.status}: ${r.notes.join('; ')} | | | | | | ${f1(r.loadBefore)} |`)
      continue
    }
    out.push(
      `| ${r.n}${r.status === 'ok' ? '' : ` (${r.status}, ${r.lanesUp} up)`} | ${r.fired} | ${lat(r.latencies.control)} | ${lat(r.latencies.stored)} | ` +
        `${lat(r.latencies.view)} | ${f0(r.gaps.control)} / ${f0(r.gaps.view)} | ${r.trace.sent} / ${r.trace.seen} | ${f1(r.loadBefore)} → ${f1(r.loadEnd)} |`,
    )
  }
  out.push('')
  out.push(
    'CPU in % of one core over the window, memory as PSS at its end, threads of the program (its crash watcher aside):',
  )
  out.push('')
  out.push(
    "| N | CPU broker / control / view | CPU control's page / view's page (Chromium) | CPU virtual range (own figure) / project watcher | memory MB broker / control / view | memory MB control's page / view's page | threads broker / control / view | start-up |",
  )
  out.push('|---|---|---|---|---|---|---|---|')
  for (const r of results) {
    if (r.fired === undefined) continue
    const c = r.cpu
    const mb = r.memMB
    out.push(
      `| ${r.n} | ${f1(c.broker)} % / ${f1(c.control)} % / ${f1(c.view)} % | ${f0(c.controlPage)} % / ${f0(c.viewPage)} % | ` +
        `${f1(c.range)} % (${f1(r.range.cpuPercent)} %) / ${f1(c.watcher)} % | ${mb.broker} / ${mb.control} / ${mb.view} | ${mb.controlPage} / ${mb.viewPage} | ` +
        `${f0(r.threads.broker)} / ${f0(r.threads.control)} / ${f0(r.threads.view)} | ${r.startupSeconds} s |`,
    )
  }
  const notes = results.filter((r) => r.notes.length && r.fired !== undefined)
  if (notes.length) out.push('')
  for (const r of notes) out.push(`- N=${r.n}: ${r.notes.join('; ')}`)
  return out.join('\n') + '\n'
}

async function startLane(work, port, tNum, track) {
  const dir = join(work, `lane${tNum}`)
  const conf = join(dir, 'Volara/Volara Lane')
  mkdirSync(conf, { recursive: true })
  mkdirSync(join(dir, 'tmp'))
  const fifoPath = join(dir, 'sim.fifo')
  const sim = track(
    startGroup(
      join(bin, 'target-sim'),
      [
        '--model',
        'BP216',
        '--stamp',
        '--seed',
        String(tNum),
        '--trace-rate',
        String(opt.rate),
        '--aim',
        String(opt.aim),
        '--control',
        fifoPath,
      ],
      { cwd: dir },
    ),
  )
  const shots = []
  const lines = createInterface({ input: sim.stdout })
  const device = await new Promise((res, rej) => {
    lines.once('line', res)
    sim.once('exit', () => rej(new Error(`target-sim for lane ${tNum} ended at start`)))
    sim.once('error', (err) => rej(new Error(`target-sim for lane ${tNum} did not start: ${err.message}`)))
  })
  lines.on('line', (line) => {
    const m = /^shot (-?\d+) (-?\d+) \S+ at=(\d+\.\d+) traced=(\d+)/.exec(line)
    if (m) shots.push({ x: Number(m[1]), y: Number(m[2]), at: Number(m[3]) * 1000, traced: Number(m[4]) })
  })
  writeFileSync(
    join(conf, 'config.toml'),
    `[Connection]\nAutoConnectToTarget = true\nAutoConnectToBroker = true\n[Target]\nComPort = '${device}'\nTargetHardware = 'BP216'\n` +
      `[Broker]\nProtocol = 'mqtt'\nHost = '127.0.0.1'\nPort = ${port}\nTargetNumber = ${tNum}\n`,
  )
  const lane = track(
    startGroup(join(bin, 'lane'), ['--headless', '--port', '0'], {
      cwd: dir,
      env: { PROGRAMDATA: dir, TMPDIR: join(dir, 'tmp'), VOLARA_RELEASE_ENDPOINT: RELEASE_ENDPOINT },
      out: join(dir, 'output.log'),
    }),
  )
  // The simulator makes its command FIFO just after printing its device, and holds it open for reading.
  for (let tries = 0; ; tries++) {
    try {
      return { tNum, sim, lane, fifo: openSync(fifoPath, fsc.O_WRONLY | fsc.O_NONBLOCK), shots }
    } catch (err) {
      if (tries >= 100 || sim.exitedWith !== undefined) throw err
      await sleep(50)
    }
  }
}

// Pairs every shot fired inside the window with its arrival in each page (same lane, same position, in order).
function tally(lanes, controlSaw, viewSaw, t0, t1) {
  const index = (saw) => {
    const m = new Map()
    for (const [tNum, x, y, sId, at, traced] of saw.shots) {
      const key = `${tNum} ${x} ${y}`
      if (!m.has(key)) m.set(key, [])
      m.get(key).push({ sId, at, traced })
    }
    return m
  }
  const cIndex = index(controlSaw)
  const vIndex = index(viewSaw)
  const cLat = []
  const vLat = []
  const receivedIds = []
  let fired = 0
  let viewReceived = 0
  let traceSent = 0
  let traceSeen = 0
  for (const l of lanes) {
    const inView = []
    for (const s of l.shots) {
      const key = `${l.tNum} ${s.x} ${s.y}`
      const c = cIndex.get(key)?.shift()
      const v = vIndex.get(key)?.shift()
      if (s.at < t0 || s.at > t1) continue
      fired++
      if (c) {
        cLat.push(c.at - s.at)
        receivedIds.push(c.sId)
      }
      if (v) {
        viewReceived++
        vLat.push(v.at - s.at)
        inView.push({ sent: s.traced, seen: v.traced })
      }
    }
    if (inView.length >= 2) {
      traceSent += inView.at(-1).sent - inView[0].sent
      traceSeen += inView.at(-1).seen - inView[0].seen
    }
  }
  cLat.sort((a, b) => a - b)
  vLat.sort((a, b) => a - b)
  return {
    fired,
    received: cLat.length,
    latency: { p50: percentile(cLat, 50), p99: percentile(cLat, 99), max: cLat.at(-1) ?? NaN },
    viewReceived,
    viewLatency: { p50: percentile(vLat, 50), p99: percentile(vLat, 99), max: vLat.at(-1) ?? NaN },
    trace: { sent: traceSent, seen: traceSeen },
    receivedIds,
  }
}

function countStored(project, ids) {
  try {
    const rows = new Set(
      execFileSync('sqlite3', ['-readonly', project, 'SELECT SHOT_ID FROM RECEIVED_SHOTS;'], {
        encoding: 'utf8',
      }).split('\n'),
    )
    return ids.filter((id) => rows.has(id)).length
  } catch {
    return NaN
  }
}

// ---- report ----

const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '–')
const f0 = (v) => (Number.isFinite(v) ? v.toFixed(0) : '–')

function machine() {
  const cache = readProc(join(bin, '..', 'CMakeCache.txt'))
  const type = /CMAKE_BUILD_TYPE:STRING=(.*)/.exec(cache)?.[1] || 'unknown'
  const sanitizers = /VOLARA_SANITIZE:BOOL=ON/.test(cache) ? ', ASan+UBSan' : ''
  return {
    cpu: `${cpus()[0]?.model ?? 'unknown'}, ${cpus().length} cores`,
    memory: `${Math.round(totalmem() / 2 ** 30)} GiB`,
    kernel: release(),
    pidMax: pidMax(),
    build: `${bin} (${type}${sanitizers})`,
  }
}

function markdown(results, m, startedAt) {
  const out = []
  out.push(
    `Measured ${startedAt.toISOString().slice(0, 16).replace('T', ' ')} UTC with \`node tools/bench/range_load.mjs\` ` +
      `(--seconds ${opt.seconds} --warmup ${opt.warmup} --interval ${opt.interval} --rate ${opt.rate} --aim ${opt.aim} --batch ${opt.batch}).`,
  )
  out.push('')
  out.push(
    `Machine: ${m.cpu}, ${m.memory}, Linux ${m.kernel}, kernel.pid_max ${m.pidMax}; programs from ${m.build}; Chromium ${CHROMIUM}.`,
  )
  out.push('')
  out.push(
    `| N | shots fired / received by control | latency p50 / p99 (ms) | CPU broker | CPU control | CPU view | CPU lanes (sum) | shots not at control ${opt.grace} s after the window | trace points sent / lost before view (±1 a lane) | load avg 1 min (before → end of window) |`,
  )
  out.push('|---|---|---|---|---|---|---|---|---|---|')
  for (const r of results) {
    if (r.fired === undefined) {
      out.push(`| ${r.n} | ${r.status}: ${r.notes.join('; ')} | | | | | | | | ${f1(r.loadBefore)} |`)
      continue
    }
    const lost = r.trace.sent - r.trace.seen
    out.push(
      `| ${r.n}${r.status === 'ok' ? '' : ` (${r.status}, ${r.lanesUp} up)`} | ${r.fired} / ${r.received} | ${f0(r.latency.p50)} / ${f0(r.latency.p99)} | ` +
        `${f1(r.cpu.broker)} % | ${f1(r.cpu.control)} % | ${f1(r.cpu.view)} % | ${f0(r.cpu.lanes)} % | ${r.fired - r.received} | ` +
        `${r.trace.sent} / ${lost} (${f1((100 * lost) / Math.max(1, r.trace.sent))} %) | ${f1(r.loadBefore)} → ${f1(r.loadEnd)} |`,
    )
  }
  out.push('')
  out.push('More from the same runs:')
  out.push('')
  out.push(
    `| N | shots received by view / latency p50 / p99 (ms) | stored in the project file ${opt.grace} s after the window | events missed by the pages (seq gaps control / view) | CPU target-sims (sum) | CPU Chromium (both pages) | lanes: threads each, memory (PSS sum) | start-up of the lanes |`,
  )
  out.push('|---|---|---|---|---|---|---|---|')
  for (const r of results) {
    if (r.fired === undefined) continue
    out.push(
      `| ${r.n} | ${r.viewReceived} / ${f0(r.viewLatency.p50)} / ${f0(r.viewLatency.p99)} | ${r.stored} of ${r.received} | ${r.gaps.control} / ${r.gaps.view} | ` +
        `${f0(r.cpu.sims)} % | ${f0(r.cpu.chromium)} % | ${r.laneThreads}, ${r.laneRssMB} MB | ${r.startupSeconds} s |`,
    )
  }
  const notes = results.filter((r) => r.notes.length && r.fired !== undefined)
  if (notes.length) out.push('')
  for (const r of notes) out.push(`- N=${r.n}: ${r.notes.join('; ')}`)
  return out.join('\n') + '\n'
}

async function main() {
  const needed = opt.virtual
    ? ['broker', 'control', 'view', 'virtual-range', 'demo-project']
    : ['broker', 'lane', 'control', 'view', 'target-sim', 'demo-project']
  for (const p of needed) {
    if (!existsSync(join(bin, p))) throw new Error(`${join(bin, p)} is missing; build first`)
  }
  const startedAt = new Date()
  const m = machine()
  log(`programs from ${m.build}; sizes ${sizes.join(', ')}`)
  // Until a size has run, assume a lane of the size seen on this machine (threads, MB); the runs refine it.
  // A virtual lane is three threads of the range process and a few hundred kB.
  const perLane = opt.virtual ? { threads: 3, rssMB: 1, measured: true } : { threads: 140, rssMB: 40 }
  const results = []
  for (let n of sizes) {
    if (stopping) break
    if (n === 'max') {
      const byIds = (pidMax() - threadsNow() - opt.margin - 600) / perLane.threads
      const byMemory = (memAvailableMB() - 1500) / perLane.rssMB
      n = Math.floor(Math.min(byIds, byMemory) / 10) * 10
      if (n < 10) {
        results.push({
          n: 'max',
          status: 'not run',
          loadBefore: loadAvg(),
          notes: [`not even 10 more lanes fit (${perLane.threads} threads, ${perLane.rssMB} MB a lane)`],
        })
        continue
      }
      if (results.some((r) => r.n === n && r.status !== 'not run')) continue
      log(`N=max: ${n} lanes fit (${perLane.threads} threads, ${perLane.rssMB} MB a lane)`)
    }
    log(`N=${n}: starting (load ${loadAvg()}, ${threadsNow()} threads on the machine, ${memAvailableMB()} MB free)`)
    const r = await runSize(n, perLane)
    results.push(r)
    log(`N=${n}: ${JSON.stringify(r)}`)
    await sleep(5000) // let the machine settle before the next size
  }
  const md = (opt.virtual ? markdownVirtual : markdown)(results, m, startedAt)
  console.log('\n' + md)
  if (opt.md) writeFileSync(opt.md, md)
  if (opt.json) writeFileSync(opt.json, JSON.stringify({ machine: m, options: opt, results }, null, 2))
}

main()
  .catch((err) => {
    console.error(err)
    process.exitCode = 1
  })
  .finally(() => stopEverything())
