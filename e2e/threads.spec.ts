// Every program's thread count is a design figure, not a consequence of load: it is counted from /proc while the
// range is idle, while every page is attached, and while 60 virtual lanes fire shots and stream aiming traces at
// control, view and results. Each program (its crash watcher included) must stay under the bound docs/threads.md
// states for it, whatever the phase.
import { readdirSync, readFileSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, freePort, test, type RunningProgram } from './fixtures'
import { sql, startLane } from './control_range'
import { writeProject } from './system_range'
import { startBroker } from './broker'
import { viewDataFolder } from './view_lanes'

test.describe.configure({ timeout: 240_000 })

// The bounds of docs/threads.md, for a program with its crash watcher and everything else in its process group.
const BOUNDS: Record<string, number> = { broker: 4, lane: 24, control: 32, view: 24, results: 16 }
const VIRTUAL_LANES = 60

// The processes of the program's process group (the program runs as the leader of its own group).
function groupProcesses(program: RunningProgram): { pid: string; threads: number }[] {
  const group = program.process.pid!
  const found: { pid: string; threads: number }[] = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat: string
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    // pid (comm) state ppid pgrp ... num_threads is the 20th field; comm may hold spaces and parentheses.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (Number(fields[2]) === group) found.push({ pid: entry, threads: Number(fields[17]) })
  }
  return found
}

function threadCount(program: RunningProgram): number {
  return groupProcesses(program).reduce((sum, p) => sum + p.threads, 0)
}

// "name×count" of the group's threads, to say which kind grew when a bound is passed.
function threadNames(program: RunningProgram): string {
  const names = new Map<string, number>()
  for (const { pid } of groupProcesses(program)) {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()
        names.set(name, (names.get(name) ?? 0) + 1)
      } catch {
        // ended meanwhile
      }
    }
  }
  return [...names].map(([n, c]) => `${n}×${c}`).join(' ')
}

test('every program keeps its thread count under its bound: idle, with its page, and under a 60-lane load', async ({
  volara,
  page,
  context,
}) => {
  const env = { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' }
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-threads-'))
  const { program: broker, port } = await startBroker(volara)
  const lane = await startLane(volara, port, 1)
  const rows = Array.from({ length: VIRTUAL_LANES + 1 }, (_, i) => ({
    relay: 'A',
    tNum: i + 1,
    startNum: 100 + i,
    eventCode: 'BP20',
    laneName: `L${i + 1}`,
    shooterName: `射手${i + 1}`,
    shooterNation: 'JPN',
  }))
  const project = writeProject(dir, port, ['BP20.json:BP20'], rows)
  const control = await volara.start('control', {
    args: ['--serve', project],
    programData: join(dir, 'control-data'),
    env,
  })
  const view = await volara.start('view', {
    programData: viewDataFolder(join(dir, 'view-data'), port, `1-${VIRTUAL_LANES + 1}`, 8),
    env,
  })
  const webPort = await freePort()
  const results = await volara.start('results', {
    raw: true,
    args: ['--broker', `127.0.0.1:${port}`, '--listen', `127.0.0.1:${webPort}`],
    readyLine: /^Volara Results: (http:\/\/\S+)/,
  })
  const programs: Record<string, RunningProgram> = { broker, lane: lane.lane, control, view, results }
  const peaks: Record<string, Record<string, number>> = {}
  const names: Record<string, string> = {}
  const sample = (phase: string) => {
    for (const [name, program] of Object.entries(programs)) {
      const row = (peaks[name] ??= {})
      const count = threadCount(program)
      if (count > (row[phase] ?? 0)) {
        row[phase] = count
        names[`${name} ${phase}`] = threadNames(program)
      }
    }
  }
  const stored = () => Number(sql(project, 'SELECT COUNT(*) FROM RECEIVED_SHOTS')[0])

  await test.step('idle: the real lane is recorded with no page open', async () => {
    lane.send('shot 100 -50 9.5')
    await expect.poll(() => (sample('idle'), stored()), { timeout: 30_000 }).toBe(1)
  })

  await test.step('every page attached', async () => {
    await volara.open(lane.lane, page)
    const controlPage = await context.newPage()
    await volara.open(control, controlPage)
    const viewPage = await context.newPage()
    await volara.open(view, viewPage)
    const resultsPage = await context.newPage()
    await resultsPage.goto(results.url)
    lane.send('shot 120 -60 9.8')
    await expect.poll(() => (sample('pages'), stored()), { timeout: 30_000 }).toBe(2)
  })

  await test.step(`${VIRTUAL_LANES} virtual lanes firing with aiming traces`, async () => {
    const range = await volara.start('virtual-range', {
      raw: true,
      args: [
        '--port',
        String(port),
        '--first',
        '2',
        '--lanes',
        String(VIRTUAL_LANES),
        '--interval',
        '2',
        '--aim',
        '1',
        '--rate',
        '20',
      ],
      readyLine: /^VRANGE_READY (\d+)/,
      timeoutMs: 60_000,
    })
    expect(Number(range.url)).toBe(VIRTUAL_LANES)
    // Ten shots a lane on average: long enough for every program to reach its working set of threads.
    await expect
      .poll(() => (sample('load'), stored()), { timeout: 120_000, intervals: [250] })
      .toBeGreaterThan(2 + VIRTUAL_LANES * 10)
    await range.stop()
  })

  console.log(
    `threads per program at their peak:\n${Object.entries(names)
      .map(([k, v]) => `  ${k}: ${v}`)
      .join('\n')}`,
  )
  for (const [name, bound] of Object.entries(BOUNDS)) {
    for (const [phase, count] of Object.entries(peaks[name])) {
      expect(count, `${name} threads ${phase}: ${names[`${name} ${phase}`]}`).toBeLessThanOrEqual(bound)
    }
  }
})
