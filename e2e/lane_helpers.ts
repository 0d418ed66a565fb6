// Real parts around a lane under test: our broker on a loopback port, target simulators on pseudo-terminals,
// lanes with a config.toml written beforehand, and a foreign MQTT client (mosquitto_sub / mosquitto_pub).
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { programPath, requireProgram } from './fixtures'

export const TOPIC_ROOT = 'volara/v2/'

export interface Simulator {
  path: string
  send(command: string): void
  lines: string[]
  stop(): Promise<void>
}

const cleanups: (() => Promise<void>)[] = []

export async function cleanupAll(): Promise<void> {
  while (cleanups.length > 0) await cleanups.pop()!().catch(() => {})
}

function stopper(child: ChildProcess): () => Promise<void> {
  return async () => {
    if (child.exitCode !== null || child.signalCode !== null) return
    const gone = new Promise<void>((r) => child.once('exit', () => r()))
    child.kill('SIGTERM')
    const late = setTimeout(() => child.kill('SIGKILL'), 3000)
    await gone
    clearTimeout(late)
  }
}

export async function startSimulator(model: string, args: string[] = []): Promise<Simulator> {
  requireProgram('target-sim')
  const child = spawn(programPath('target-sim'), ['--model', model, ...args], { stdio: ['pipe', 'pipe', 'pipe'] })
  const lines: string[] = []
  const path = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('target-sim printed no device path')), 10_000)
    createInterface({ input: child.stdout! }).on('line', (line) => {
      if (lines.length === 0) {
        clearTimeout(timer)
        resolve(line.trim())
      }
      lines.push(line)
    })
    child.once('exit', (code) => reject(new Error(`target-sim exited with ${code}`)))
  })
  const stop = stopper(child)
  cleanups.push(stop)
  return { path, lines, send: (c) => child.stdin!.write(`${c}\n`), stop }
}

export interface LaneSetup {
  comPort?: string
  hardware?: string
  brokerPort?: number
  targetNumber?: number
  lockMatchButton?: boolean
}

// A data folder whose config.toml makes the lane connect to its target and broker by itself.
export function laneProgramData(s: LaneSetup): string {
  const root = mkdtempSync(join(tmpdir(), 'volara-e2e-lanedata-'))
  const dir = join(root, 'Volara', 'Volara Lane')
  mkdirSync(dir, { recursive: true })
  writeFileSync(
    join(dir, 'config.toml'),
    [
      '[Connection]',
      `AutoConnectToTarget = ${Boolean(s.comPort)}`,
      `AutoConnectToBroker = ${Boolean(s.brokerPort)}`,
      '[Application]',
      `LockMatchButton = ${Boolean(s.lockMatchButton)}`,
      '[Target]',
      `ComPort = "${s.comPort ?? ''}"`,
      `TargetHardware = "${s.hardware ?? 'BP216'}"`,
      '[Broker]',
      'Protocol = "mqtt"',
      `Host = "${s.brokerPort ? '127.0.0.1' : ''}"`,
      `Port = ${s.brokerPort ?? 9883}`,
      `TargetNumber = ${s.targetNumber ?? 1}`,
      '',
    ].join('\n'),
  )
  cleanups.push(async () => rmSync(root, { recursive: true, force: true }))
  return root
}

export interface Subscription {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- JSON or text as sent; a test reads what it checks
  messages: { topic: string; payload: any; at: number }[]
  stop(): Promise<void>
}

// mosquitto_sub printing "topic payload" per line. It has no ready signal, so it also listens on a probe
// topic of its own, and the subscription counts as live once a probe published there comes through.
export async function subscribe(port: number, topic: string): Promise<Subscription> {
  const probe = `${TOPIC_ROOT}e2e/probe/${process.pid}-${Math.random().toString(36).slice(2)}`
  const child = spawn(
    'mosquitto_sub',
    ['-h', '127.0.0.1', '-p', String(port), '-v', '-t', TOPIC_ROOT + topic, '-t', probe],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  )
  const messages: Subscription['messages'] = []
  let live = false
  createInterface({ input: child.stdout! }).on('line', (line) => {
    const space = line.indexOf(' ')
    if (line.slice(0, space) === probe) {
      live = true
      return
    }
    const topicText = line.slice(0, space).slice(TOPIC_ROOT.length)
    let payload: unknown = line.slice(space + 1)
    try {
      payload = JSON.parse(payload as string)
    } catch {
      // kept as text
    }
    messages.push({ topic: topicText, payload, at: Date.now() })
  })
  const stop = stopper(child)
  cleanups.push(stop)
  const deadline = Date.now() + 15_000
  while (!live) {
    if (child.exitCode !== null) throw new Error(`mosquitto_sub exited with ${child.exitCode}`)
    if (Date.now() > deadline) throw new Error(`mosquitto_sub did not subscribe to ${topic} within 15 s`)
    await publish(port, probe.slice(TOPIC_ROOT.length), 'probe', 0)
    await new Promise((r) => setTimeout(r, 100))
  }
  return { messages, stop }
}

// A text payload is sent as it is (for payloads that are not JSON); anything else as JSON.
export async function publish(port: number, topic: string, payload: unknown, qos = 1, retain = false): Promise<void> {
  const text = typeof payload === 'string' ? payload : JSON.stringify(payload)
  const args = ['-h', '127.0.0.1', '-p', String(port), '-q', String(qos), '-t', TOPIC_ROOT + topic, '-m', text]
  const child = spawn('mosquitto_pub', retain ? [...args, '-r'] : args)
  const code = await new Promise<number | null>((r) => child.once('exit', r))
  if (code !== 0) throw new Error(`mosquitto_pub exited with ${code}`)
}
