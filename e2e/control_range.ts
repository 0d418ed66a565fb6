// A small range for the control program's browser tests: our broker, real lanes (`lane --headless`, each with
// its own data folder) fed by target simulators, and `control --headless` with a project opened in its page.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, openSync, writeSync, closeSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from '@playwright/test'
import type { RunningProgram, Volara } from './fixtures'
import { startBroker } from './view_lanes'

export interface SimLane {
  tNum: number
  sim: RunningProgram
  lane: RunningProgram
  fifo: string
  // Milliseconds since the epoch when the lane printed its address.
  startedAt: number
  // Sends one command line to the simulated target (for example "shot 120 -340 10.4").
  send(command: string): void
}

export async function startLane(volara: Volara, brokerPort: number, tNum: number): Promise<SimLane> {
  const dir = mkdtempSync(join(tmpdir(), `volara-e2e-lane${tNum}-`))
  const fifo = join(dir, 'sim.fifo')
  execFileSync('mkfifo', [fifo])
  const sim = await volara.start('target-sim', {
    raw: true,
    args: ['--model', 'BP216', '--aim', '0.2', '--control', fifo],
    readyLine: /^(\/dev\/\S+)$/,
  })
  const device = sim.url
  const data = join(dir, 'programdata')
  const folder = join(data, 'Volara', 'Volara Lane')
  mkdirSync(folder, { recursive: true })
  writeFileSync(
    join(folder, 'config.toml'),
    [
      '[Connection]',
      'AutoConnectToTarget = true',
      'AutoConnectToBroker = true',
      '[Target]',
      `ComPort = '${device}'`,
      "TargetHardware = 'BP216'",
      '[Broker]',
      "Protocol = 'mqtt'",
      "Host = '127.0.0.1'",
      `Port = ${brokerPort}`,
      `TargetNumber = ${tNum}`,
      '',
    ].join('\n'),
  )
  const lane = await volara.start('lane', { programData: data })
  const send = (command: string) => {
    const fd = openSync(fifo, 'w')
    try {
      writeSync(fd, `${command}\n`)
    } finally {
      closeSync(fd)
    }
  }
  return { tNum, sim, lane, fifo, startedAt: Date.now(), send }
}

export interface ControlRange {
  brokerPort: number
  control: RunningProgram
  project: string
  printDir: string
}

// control with a fresh project that names the broker; the page is open and shows the project.
export async function startControl(volara: Volara, page: Page): Promise<ControlRange> {
  const { port } = await startBroker(volara)
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-control-'))
  const project = join(dir, 'range.voctl')
  writeFileSync(project, '')
  const printDir = join(dir, 'printed')
  mkdirSync(printDir)
  const control = await volara.start('control', {
    env: { VOLARA_PRINT_DIR: printDir, VOLARA_PRINT_TICK_MS: '200', VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' },
  })
  await volara.open(control, page)
  await page.evaluate(
    async ([path, brokerPort]) => {
      const p = window.go.project!.ProjectApi!
      await p.OpenDatabaseFileByPath!(path)
      await p.SetMqttProtocol!('mqtt')
      await p.SetMqttHost!('127.0.0.1')
      await p.SetMqttPort!(brokerPort)
    },
    [project, port] as const,
  )
  return { brokerPort: port, control, project, printDir }
}

// Rows of RECEIVED_SHOTS as the sqlite3 command reads them.
export function sql(project: string, query: string): string[] {
  const out = execFileSync('sqlite3', ['-readonly', project, query], { encoding: 'utf8' })
  return out.split('\n').filter((l) => l !== '')
}
