// Frame time of the spectator view under a full range: N lanes (60 by default) each report once a second and
// stream aiming traces at a given rate through our broker to `view --headless`, whose page runs in Chromium.
// Prints p50/p95/p99 frame times and the trace event rate the page received.
//
//   node tools/bench/view_frames.mjs --bin build-rel/bin [--lanes 60] [--rate 60] [--seconds 20] [--rows 6]
//
// --rate is trace points per second per lane while aiming (the target simulator's default is 60).
// --page-origin http://127.0.0.1:<p> opens the page from another server standing in front of the program (a
// `vite preview` of a newer front-end build with VOLARA_DEV_BACKEND set), keeping the program's token.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createConnection, createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import mqtt from 'mqtt'
import { chromium } from 'playwright-core'

const opt = { bin: 'build/bin', lanes: 60, rate: 60, seconds: 20, rows: 6, warmup: 5 }
for (let i = 2; i < process.argv.length; i += 2) {
  const k = process.argv[i].replace(/^--/, '')
  opt[k] = k === 'bin' || k === 'page-origin' ? process.argv[i + 1] : Number(process.argv[i + 1])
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
  const child = spawn(join(bin, name), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
  children.push(child)
  return new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error(`${name} not ready`)), 60000)
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = readyLine.exec(l)
      if (m) (clearTimeout(t), res(m[1] ?? l))
    })
    child.once('exit', (c) => rej(new Error(`${name} exited ${c}`)))
  })
}
function cleanup() {
  for (const c of children) {
    try {
      process.kill(-c.pid, 'SIGTERM')
    } catch {}
  }
  rmSync(sandbox, { recursive: true, force: true })
}

async function main() {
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
  const url = await start('view', ['--headless', '--port', String(opt['view-port'] ?? 0)], { PROGRAMDATA: viewData, TMPDIR: sandbox }, /^VOLARA_URL (\S+)/)

  const pub = await mqtt.connectAsync(`mqtt://127.0.0.1:${port}`, { clientId: 'lane-000-1', protocolVersion: 4 })
  const info = (t, shots) => ({
    tNum: t, lName: `L${t}`, startNum: t, shooterName: `Shooter ${t}`, shooterNation: 'JPN', mode: 'S', targetType: 'BP',
    eCd: '', acc: 'RING', conStatus: 'CONNECTED', rdyEx: false, allShots: shots, enabledShots: shots, mShots: 0,
    sShots: shots, timestamp: new Date().toISOString(),
  })
  const shots = new Array(opt.lanes + 1).fill(0)
  const infoTimer = setInterval(() => {
    for (let t = 1; t <= opt.lanes; t++) pub.publish(`${ROOT}lane/monitor/${t}/target-info`, JSON.stringify(info(t, shots[t])))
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
        pub.publish(`${ROOT}lane/monitor/${t}/trajectory`, JSON.stringify({ tNum: t, aiming: true, ready: true, score: 0, x, y, trajStatus: status }))
        sent++
      }
    }
  }, TICK_MS)
  const shotTimer = setInterval(() => {
    for (let t = 1; t <= opt.lanes; t++) {
      if (Math.random() > 0.2) continue
      shots[t]++
      const shot = { tNum: t, sId: `S${t}-${shots[t]}`, cScore: 1000, oScore: 1000, x: 300, y: -200, mode: 'S', targetType: 'BP',
        timestamp: new Date().toISOString(), disabled: false, innerTen: false, illegal: false, noCoordinate: false, manual: false,
        extra: false, mShotNum: 0, sShotNum: shots[t], mShotCount: 0, sShotCount: shots[t] }
      pub.publish(`${ROOT}lane/monitor/${t}/latest-shot`, JSON.stringify(shot), { qos: 1 })
    }
  }, 1000)

  const profile = join(sandbox, 'chromium')
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-timer-throttling', '--disable-renderer-backgrounding'],
    viewport: { width: 1920, height: 1080 },
  })
  const page = context.pages()[0] ?? (await context.newPage())
  const target = opt['page-origin'] ? new URL(new URL(url).search, opt['page-origin']).toString() : url
  if (opt['page-origin']) console.log(`VIEW_BACKEND ${new URL(url).origin}`)
  await page.goto(target)
  await page.waitForFunction((n) => document.querySelectorAll('.tile').length === n, opt.lanes, { timeout: 30000 })
  await sleep(opt.warmup * 1000)

  const sentBefore = sent
  const result = await page.evaluate(async (seconds) => {
    let events = 0
    const off = window.volara.EventsOn('ReceivedTrajectory', () => events++)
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
    return { frames, events }
  }, opt.seconds)
  const sentDuring = sent - sentBefore

  const f = result.frames.slice(1).sort((a, b) => a - b)
  const q = (p) => f[Math.min(f.length - 1, Math.floor(p * f.length))].toFixed(1)
  console.log(
    `lanes=${opt.lanes} rate=${opt.rate}/s/lane seconds=${opt.seconds} frames=${f.length} ` +
      `p50=${q(0.5)}ms p95=${q(0.95)}ms p99=${q(0.99)}ms max=${f[f.length - 1].toFixed(1)}ms ` +
      `published=${Math.round(sentDuring / opt.seconds)}/s received=${Math.round(result.events / opt.seconds)}/s`,
  )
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
  .finally(cleanup)
