// A small range for the control program's browser tests: our broker, real lanes (`lane --headless`, each with
// its own data folder) fed by target simulators, and `control --headless` with a project opened in its page.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, openSync, writeSync, closeSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { expect, type RunningProgram, type Volara } from './fixtures'
import { startBroker } from './broker'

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

// Rows of a query as the sqlite3 command reads them. control may be writing at that moment: the command
// waits for its lock rather than fail.
export function sql(project: string, query: string): string[] {
  const out = execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', project, query], { encoding: 'utf8' })
  return out.split('\n').filter((l) => l !== '')
}

// The row of a target in the target control table.
export function targetRow(page: Page, t: number): Locator {
  return page.locator(`tr[data-target="${t}"]`)
}

// Adds targets through the add-targets dialog and connects to the broker with the button of the title bar.
export async function addTargetsAndConnect(page: Page, targets: string): Promise<void> {
  await page.getByRole('link', { name: '標的コントロール' }).click()
  await page.getByRole('button', { name: '標的の追加' }).click()
  await page.getByPlaceholder('1-999を指定可能').fill(targets)
  await page.getByRole('button', { name: '追加', exact: true }).click()
  await page.getByRole('button', { name: 'ブローカー未接続' }).click()
  await expect(page.getByRole('button', { name: 'ブローカー接続済み' })).toBeVisible()
}

export interface LaneShot {
  sId: string
  cScore: number
  mode: string
  disabled: boolean
  extra: boolean
}

// The lane's own shot list, asked through control.
export async function laneShots(page: Page, t: number): Promise<LaneShot[]> {
  return page.evaluate(async (n) => (await window.go.mqtt!.MqttApi!.GetShotList!(n)) ?? [], t)
}

// Every "Notify" the page hears from now on (the front end's own messages come back the same way), so a
// test can tell exactly which messages an action raised, even when the same text was shown just before.
export async function recordNotices(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { volaraNotices?: string[] }
    if (w.volaraNotices) return
    w.volaraNotices = []
    window.volara.EventsOn('Notify', (n: { text: string; notificationType: string }) =>
      w.volaraNotices!.push(`${n.notificationType}: ${n.text}`),
    )
  })
}

// Waits for `count` notifications since the last call and answers them as "type: text", oldest first.
export async function nextNotices(page: Page, count = 1): Promise<string[]> {
  const held = () => page.evaluate(() => (window as unknown as { volaraNotices: string[] }).volaraNotices.length)
  await expect.poll(held).toBeGreaterThanOrEqual(count)
  return page.evaluate(() => (window as unknown as { volaraNotices: string[] }).volaraNotices.splice(0))
}
