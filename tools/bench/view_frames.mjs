// Frame time of the spectator view under a full range: N lanes (60 by default) each report once a second and
// stream aiming traces at a given rate through our broker to `view --headless`, whose page runs in Chromium.
// Prints p50/p95/p99 frame times, the trace event rate the page received, the load average, the CPU time each
// process took per second of wall time (steadier than frame times on a shared machine), how late trace points
// reach the page, and the resident memory of the view and the broker.
//
//   node tools/bench/view_frames.mjs --bin build/bin [--lanes 60] [--rate 60] [--seconds 20] [--rows 6]
//                                    [--trace [file.json]] [--profile]
//
// --rate is trace points per second per lane while aiming (the target simulator's default is 60).
// --trace records a Chromium trace of the measured seconds (written to the file when one is named) and prints the
// page's main-thread time by kind of work; --profile prints the page's functions by self time. Both slow the
// page down: take frame times from a run without them.
// --page-origin http://127.0.0.1:<p> opens the page from another server standing in front of the program (a
// `vite preview` of a newer front-end build with VOLARA_DEV_BACKEND set), keeping the program's token; give the
// program's port with --view-port.
// Figures and how they were taken: view_frames.md beside this file.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { createConnection, createServer } from 'node:net'
import { loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import mqtt from 'mqtt'
import { chromium } from 'playwright-core'

const opt = { bin: 'build/bin', lanes: 60, rate: 60, seconds: 20, rows: 6, warmup: 5 }
for (let i = 2; i < process.argv.length; i++) {
  const k = process.argv[i].replace(/^--/, '')
  const v = process.argv[i + 1]
  if (v === undefined || v.startsWith('--')) {
    opt[k] = true
    continue
  }
  opt[k] = k === 'bin' || k === 'page-origin' || k === 'trace' ? v : Number(v)
  i++
}
const bin = resolve(opt.bin)
const ROOT = 'volara/v2/'
const sandbox = mkdtempSync(join(tmpdir(), 'volara-view-bench-'))
const children = []

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
function freePort() {
  return new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port
      s.close(() => res(p))
    })
  })
}
function accepts(port) {
  return new Promise((res) => {
    const c = createConnection({ host: '127.0.0.1', port })
    c.once('connect', () => (c.destroy(), res(true)))
    c.once('error', () => res(false))
  })
}
function start(name, args, env, readyLine) {
  const child = spawn(join(bin, name), args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  })
  children.push(child)
  return new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error(`${name} not ready`)), 60000)
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = readyLine.exec(l)
      if (!m) return
      clearTimeout(t)
      res(m[1] ?? l)
    })
    child.once('exit', (c) => rej(new Error(`${name} exited ${c}`)))
  })
}
// Stops what this run started and waits for it, so no log is still being written when the sandbox goes.
async function cleanup() {
  const exits = children.map((c) =>
    c.exitCode !== null || c.signalCode !== null ? Promise.resolve() : new Promise((r) => c.once('exit', r)),
  )
  for (const c of children) {
    try {
      process.kill(-c.pid, 'SIGTERM')
    } catch {
      // already gone
    }
  }
  const kill = setTimeout(() => {
    for (const c of children) {
      try {
        process.kill(-c.pid, 'SIGKILL')
      } catch {
        // already gone
      }
    }
  }, 10000)
  await Promise.all(exits)
  clearTimeout(kill)
  rmSync(sandbox, { recursive: true, force: true, maxRetries: 5 })
}

// CPU time (user + system, in ms) of this script's child processes and their children, by role: Chromium's
// renderer, its GPU/compositor process, its other processes, the view program and the broker.
const CLK_TCK = 100
function descendants(root) {
  const parents = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8')
      parents.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {
      // the process has ended
    }
  }
  const out = []
  const walk = (p) => {
    for (const [c, pp] of parents) {
      if (pp !== p) continue
      out.push(c)
      walk(c)
    }
  }
  walk(root)
  return out
}
function roleOf(pid) {
  try {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
    if (/--type=renderer/.test(cmd)) return 'renderer'
    if (/--type=gpu-process/.test(cmd)) return 'gpu'
    if (/chrom/.test(cmd)) return 'chromium-other'
    if (/\/view\0/.test(cmd)) return 'view'
    if (/\/broker\0|mosquitto/.test(cmd)) return 'broker'
    return 'other'
  } catch {
    return 'gone'
  }
}
// Resident memory (MB) by role: a program that queues what it cannot pass on grows here.
function rssByRole() {
  const by = {}
  for (const pid of descendants(process.pid)) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
      const r = roleOf(pid)
      if (m && (r === 'view' || r === 'broker')) by[r] = (by[r] ?? 0) + Number(m[1]) / 1024
    } catch {
      // the process has ended
    }
  }
  return by
}

function cpuByRole() {
  const by = {}
  for (const pid of descendants(process.pid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      const ms = ((Number(f[11]) + Number(f[12])) * 1000) / CLK_TCK
      const r = roleOf(pid)
      by[r] = (by[r] ?? 0) + ms
    } catch {
      // the process has ended
    }
  }
  const self = process.cpuUsage()
  by.generator = (self.user + self.system) / 1000
  return by
}

// Main-thread time of the page from a Chromium trace, by kind of work, as self time of the trace's events.
const KINDS = [
  [
    'scripting',
    /^(FunctionCall|EvaluateScript|EventDispatch|TimerFire|FireAnimationFrame|RunMicrotasks|v8\.|V8\.|MajorGC|MinorGC|ParseHTML|XHRReadyStateChange|XHRLoad)/,
  ],
  [
    'style+layout',
    /^(UpdateLayoutTree|Layout|RecalculateStyles|ScheduleStyleRecalculation|InvalidateLayout|HitTest|IntersectionObserverController)/,
  ],
  [
    'paint',
    /^(PrePaint|Paint|PaintImage|Layerize|UpdateLayer|UpdateLayerTree|CompositeLayers|Commit|RasterTask|Decode)/,
  ],
]
function summariseTrace(events, seconds) {
  const names = new Map()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name)
  const byThread = new Map()
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue
    const k = `${e.pid}:${e.tid}`
    if (!byThread.has(k)) byThread.set(k, [])
    byThread.get(k).push(e)
  }
  const busy = {}
  const self = new Map()
  for (const [k, list] of byThread) {
    const thread = names.get(k) ?? k
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur)
    const stack = []
    for (const e of list) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop()
      if (stack.length === 0) busy[thread] = (busy[thread] ?? 0) + e.dur
      if (thread === 'CrRendererMain') {
        const parent = stack[stack.length - 1]
        if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur)
        self.set(e.name, (self.get(e.name) ?? 0) + e.dur)
      }
      stack.push(e)
    }
  }
  const kinds = { scripting: 0, 'style+layout': 0, paint: 0, other: 0 }
  for (const [name, us] of self) {
    const kind = KINDS.find(([, re]) => re.test(name))?.[0] ?? 'other'
    kinds[kind] += us
  }
  const perSecond = (us) => (us / 1000 / seconds).toFixed(0)
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)
  return {
    main: Object.fromEntries(Object.entries(kinds).map(([k, us]) => [k, perSecond(us)])),
    threads: Object.fromEntries(
      Object.entries(busy)
        .filter(([, us]) => us / 1000 / seconds >= 5)
        .sort((a, b) => b[1] - a[1])
        .map(([t, us]) => [t, perSecond(us)]),
    ),
    top: top.map(([n, us]) => `${n} ${perSecond(us)}`),
  }
}

async function readStream(cdp, handle) {
  let text = ''
  for (;;) {
    const r = await cdp.send('IO.read', { handle, size: 1 << 20 })
    text += r.base64Encoded ? Buffer.from(r.data, 'base64').toString('utf8') : r.data
    if (r.eof) break
  }
  await cdp.send('IO.close', { handle })
  return JSON.parse(text)
}

// Self time of the page's own functions, from the V8 sampling profiler.
function summariseProfile(profile, seconds) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const dt = new Map()
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i])
    const f = n.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    dt.set(key, (dt.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0))
  }
  return [...dt]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 15)
    .map(([k, us]) => `${(us / 1000 / seconds).toFixed(1)} ${k}`)
}

async function main() {
  // A run that cannot get going (a program that never reports, a page that never fills) ends on its own.
  const watchdog = setTimeout(
    () => {
      console.error('view_frames: gave up waiting')
      void cleanup().finally(() => process.exit(2))
    },
    (opt.warmup + opt.seconds + 120) * 1000,
  )
  watchdog.unref()
  const port = await freePort()
  const brokerData = join(sandbox, 'broker')
  mkdirSync(brokerData, { recursive: true })
  void start('broker', ['-p', String(port)], { PROGRAMDATA: brokerData, TMPDIR: sandbox }, /(.+)/).catch(() => {})
  while (!(await accepts(port))) await sleep(50)

  const viewData = join(sandbox, 'view')
  mkdirSync(join(viewData, 'Volara', 'Volara View'), { recursive: true })
  writeFileSync(
    join(viewData, 'Volara', 'Volara View', 'config.toml'),
    `[Connection]\nAutoConnectToBroker = true\n[View]\nViewTargets = '1-${opt.lanes}'\nViewRows = ${opt.rows}\n` +
      `[Broker]\nProtocol = 'mqtt'\nHost = '127.0.0.1'\nPort = ${port}\n`,
  )
  const url = await start(
    'view',
    ['--headless', '--port', String(opt['view-port'] ?? 0)],
    { PROGRAMDATA: viewData, TMPDIR: sandbox },
    /^VOLARA_URL (\S+)/,
  )

  const pub = await mqtt.connectAsync(`mqtt://127.0.0.1:${port}`, { clientId: 'lane-000-1', protocolVersion: 4 })
  const info = (t, shots) => ({
    tNum: t,
    lName: `L${t}`,
    startNum: t,
    shooterName: `Shooter ${t}`,
    shooterNation: 'JPN',
    mode: 'S',
    targetType: 'BP',
    eCd: '',
    acc: 'RING',
    conStatus: 'CONNECTED',
    rdyEx: false,
    allShots: shots,
    enabledShots: shots,
    mShots: 0,
    sShots: shots,
    timestamp: new Date().toISOString(),
  })
  const shots = new Array(opt.lanes + 1).fill(0)
  const infoTimer = setInterval(() => {
    for (let t = 1; t <= opt.lanes; t++)
      pub.publish(`${ROOT}lane/monitor/${t}/target-info`, JSON.stringify(info(t, shots[t])))
  }, 1000)

  // Each lane aims for 4 s (a wandering path), breaks the shot, follows through, then rests half a second.
  const AIM_S = 4
  const cycle = AIM_S + 0.2 + 0.5
  const phase = Array.from({ length: opt.lanes + 1 }, (_, t) => (t * 0.37) % cycle)
  let sent = 0
  const TICK_MS = 10
  let carry = 0
  const t0 = performance.now()
  let lastTick = t0
  const traceTimer = setInterval(() => {
    const now = performance.now()
    carry += ((now - lastTick) / 1000) * opt.rate
    lastTick = now
    const n = Math.floor(carry)
    carry -= n
    if (n === 0) return
    const s = (now - t0) / 1000
    for (let t = 1; t <= opt.lanes; t++) {
      const at = (s + phase[t]) % cycle
      if (at > AIM_S + 0.2) continue
      for (let k = 0; k < n; k++) {
        const a = (s * 3 + t + k * 0.01) * 2
        const x = Math.round(Math.sin(a) * 600 + Math.sin(a * 3.1) * 200)
        const y = Math.round(Math.cos(a * 1.3) * 600)
        const status = at < AIM_S ? 'R' : 'B'
        // The view shows no trace score, so it carries the send time for the latency figure.
        const point = { tNum: t, aiming: true, ready: true, score: Date.now(), x, y, trajStatus: status }
        pub.publish(`${ROOT}lane/monitor/${t}/trajectory`, JSON.stringify(point))
        sent++
      }
    }
  }, TICK_MS)
  const shotTimer = setInterval(() => {
    for (let t = 1; t <= opt.lanes; t++) {
      if (Math.random() > 0.2) continue
      shots[t]++
      const shot = {
        tNum: t,
        sId: `S${t}-${shots[t]}`,
        cScore: 1000,
        oScore: 1000,
        x: 300,
        y: -200,
        mode: 'S',
        targetType: 'BP',
        timestamp: new Date().toISOString(),
        disabled: false,
        innerTen: false,
        illegal: false,
        noCoordinate: false,
        manual: false,
        extra: false,
        mShotNum: 0,
        sShotNum: shots[t],
        mShotCount: 0,
        sShotCount: shots[t],
      }
      pub.publish(`${ROOT}lane/monitor/${t}/latest-shot`, JSON.stringify(shot), { qos: 1 })
    }
  }, 1000)

  const profile = join(sandbox, 'chromium')
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
    ],
    viewport: { width: 1920, height: 1080 },
  })
  const page = context.pages()[0] ?? (await context.newPage())
  const target = opt['page-origin'] ? new URL(new URL(url).search, opt['page-origin']).toString() : url
  if (opt['page-origin']) console.log(`VIEW_BACKEND ${new URL(url).origin}`)
  await page.goto(target)
  await page.waitForFunction((n) => document.querySelectorAll('.tile').length === n, opt.lanes, { timeout: 60000 })
  await sleep(opt.warmup * 1000)

  const cdp = opt.trace || opt.profile ? await context.newCDPSession(page) : undefined
  if (opt.trace) {
    await cdp.send('Tracing.start', {
      categories: '-*,devtools.timeline,disabled-by-default-devtools.timeline,v8.execute,toplevel',
      transferMode: 'ReturnAsStream',
    })
  }
  if (opt.profile) {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await cdp.send('Profiler.start')
  }
  const sentBefore = sent
  const measureStart = performance.now()
  const cpuBefore = cpuByRole()
  const rssBefore = rssByRole()
  const load = loadavg()[0]
  const result = await page.evaluate(async (seconds) => {
    let events = 0
    const lag = []
    const off = window.volara.EventsOn('ReceivedTrajectory', (p) => {
      if (events++ % 16 === 0) lag.push(Date.now() - p.score)
    })
    const frames = []
    let last = performance.now()
    const end = last + seconds * 1000
    await new Promise((done) => {
      const step = (now) => {
        frames.push(now - last)
        last = now
        if (now < end) requestAnimationFrame(step)
        else done()
      }
      requestAnimationFrame(step)
    })
    off()
    return { frames, events, lag }
  }, opt.seconds)
  const sentDuring = sent - sentBefore
  // A page that stalls stretches the measurement past --seconds; rates are per second of wall time.
  const wallSeconds = (performance.now() - measureStart) / 1000
  const cpuAfter = cpuByRole()
  const rssAfter = rssByRole()
  const loadAfter = loadavg()[0]
  const cpu = Object.keys(cpuAfter)
    .filter((k) => cpuAfter[k] - (cpuBefore[k] ?? 0) > 0)
    .map((k) => `${k}=${((cpuAfter[k] - (cpuBefore[k] ?? 0)) / wallSeconds).toFixed(0)}`)
  let profileLines = []
  if (opt.profile) {
    const { profile } = await cdp.send('Profiler.stop')
    profileLines = summariseProfile(profile, opt.seconds)
  }
  let traceSummary
  if (opt.trace) {
    const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
    await cdp.send('Tracing.end')
    const { stream } = await complete
    const trace = await readStream(cdp, stream)
    const events = Array.isArray(trace) ? trace : trace.traceEvents
    if (typeof opt.trace === 'string') writeFileSync(opt.trace, JSON.stringify(events))
    traceSummary = summariseTrace(events, opt.seconds)
  }

  const f = result.frames.slice(1).sort((a, b) => a - b)
  const q = (p) => f[Math.min(f.length - 1, Math.floor(p * f.length))].toFixed(1)
  console.log(
    `lanes=${opt.lanes} rate=${opt.rate}/s/lane seconds=${opt.seconds} frames=${f.length} ` +
      `p50=${q(0.5)}ms p95=${q(0.95)}ms p99=${q(0.99)}ms max=${f[f.length - 1].toFixed(1)}ms ` +
      `published=${Math.round(sentDuring / wallSeconds)}/s received=${Math.round(result.events / wallSeconds)}/s ` +
      `load=${load.toFixed(2)}..${loadAfter.toFixed(2)}`,
  )
  console.log(`cpu ms per s: ${cpu.join(' ')}`)
  const lag = result.lag.sort((a, b) => a - b)
  const lq = (p) => (lag.length ? lag[Math.min(lag.length - 1, Math.floor(p * lag.length))] : NaN)
  const mem = Object.keys(rssAfter).map((k) => `${k} ${rssBefore[k]?.toFixed(0)}->${rssAfter[k].toFixed(0)}MB`)
  console.log(
    `trace latency publish->page p50=${lq(0.5)}ms p95=${lq(0.95)}ms max=${lag[lag.length - 1]}ms; rss ${mem.join(' ')}`,
  )
  if (traceSummary) {
    console.log(
      `page main thread ms per s: ${Object.entries(traceSummary.main)
        .map(([k, v]) => `${k}=${v}`)
        .join(' ')}`,
    )
    console.log(
      `busy threads ms per s: ${Object.entries(traceSummary.threads)
        .map(([k, v]) => `${k}=${v}`)
        .join(' ')}`,
    )
    console.log(`main thread top events ms per s: ${traceSummary.top.join(', ')}`)
  }
  for (const l of profileLines) console.log(`  js ${l}`)
  clearInterval(infoTimer)
  clearInterval(traceTimer)
  clearInterval(shotTimer)
  await context.close()
  await pub.endAsync()
}

main()
  .catch((e) => {
    console.error(e)
    process.exitCode = 1
  })
  .finally(async () => {
    await cleanup()
    // The load generator's timers would keep a failed run alive.
    process.exit()
  })
