// Shared helpers of the browser tests: start a program the way a user would (--headless, its own data and
// temporary folders), read the address it prints, open it in Chromium, and stop everything afterwards.
//
//   import { test, expect } from './fixtures'
//   test('shows the lane', async ({ volara, page }) => {
//     const lane = await volara.launch('lane')        // fails the test, saying so, when no lane binary exists
//     await expect(page.getByText('Lane', { exact: true })).toBeVisible()
//   })
import { test as base, expect, type BrowserContext, type Page, type TestInfo } from '@playwright/test'
import { chromium } from 'playwright-core'
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

export { expect }

const here = dirname(fileURLToPath(import.meta.url))

export const CHROMIUM = process.env.VOLARA_CHROMIUM ?? '/usr/bin/chromium'
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

// Where the programs were built; `make test-e2e` passes the sanitized build's bin/ folder.
export function binDir(): string {
  return resolve(process.env.VOLARA_BIN_DIR ?? join(here, '..', 'build-test', 'bin'))
}

export function programPath(name: string): string {
  return join(binDir(), name)
}

export function programExists(name: string): boolean {
  return existsSync(programPath(name))
}

// A loopback port nobody listens on right now.
export function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      server.close(() => resolvePort(port))
    })
  })
}

export interface StartOptions {
  // Extra command-line arguments after --headless --port 0 (or instead of them with `raw`).
  args?: string[]
  raw?: boolean
  env?: Record<string, string>
  // The line that says the program is ready; its first group is returned as `ready`.
  readyLine?: RegExp
  timeoutMs?: number
  // Reuse the data folder of an earlier run (a restart of the "same computer").
  programData?: string
  // Another folder than binDir() to start the program from.
  binDir?: string
}

export interface RunningProgram {
  name: string
  process: ChildProcess
  // The address with its token (VOLARA_URL line), or the readyLine's first group.
  url: string
  token: string
  origin: string
  programData: string
  tmpDir: string
  output(): string
  stop(): Promise<number | null>
}

const URL_LINE = /^VOLARA_URL (\S+)\s*$/

// Starts `name` from the build folder with fresh PROGRAMDATA and TMPDIR folders and waits for its ready line.
// The program runs in a process group of its own, so its crash watcher and children stop with it.
export async function startProgram(name: string, options: StartOptions = {}): Promise<RunningProgram> {
  const exe = options.binDir ? join(options.binDir, name) : programPath(name)
  if (!existsSync(exe)) throw new Error(`${name} is not built: ${exe}`)
  const sandbox = mkdtempSync(join(tmpdir(), `volara-e2e-${name}-`))
  const programData = options.programData ?? join(sandbox, 'programdata')
  const tmpDir = join(sandbox, 'tmp')
  mkdirSync(programData, { recursive: true })
  mkdirSync(tmpDir, { recursive: true })
  const args = options.raw ? (options.args ?? []) : ['--headless', '--port', '0', ...(options.args ?? [])]
  const child = spawn(exe, args, {
    cwd: sandbox,
    env: { ...process.env, PROGRAMDATA: programData, TMPDIR: tmpDir, ...options.env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  })
  const lines: string[] = []
  const readyLine = options.readyLine ?? URL_LINE
  let exited: number | null | undefined
  const exitPromise = new Promise<number | null>((r) => child.once('exit', (code) => r((exited = code))))

  const ready = new Promise<string>((resolveReady, reject) => {
    const timer = setTimeout(
      () =>
        reject(
          new Error(`${name} printed no ready line within ${options.timeoutMs ?? 30_000} ms:\n${lines.join('\n')}`),
        ),
      options.timeoutMs ?? 30_000,
    )
    for (const stream of [child.stdout!, child.stderr!]) {
      createInterface({ input: stream }).on('line', (line) => {
        lines.push(line)
        const m = stream === child.stdout ? readyLine.exec(line) : null
        if (m) {
          clearTimeout(timer)
          resolveReady(m[1] ?? line)
        }
      })
    }
    child.once('error', (err) => {
      clearTimeout(timer)
      reject(err)
    })
    void exitPromise.then((code) => {
      clearTimeout(timer)
      reject(new Error(`${name} exited with ${code} before it was ready:\n${lines.join('\n')}`))
    })
  })

  const stop = async (): Promise<number | null> => {
    if (exited === undefined && child.pid) {
      signalGroup(child.pid, 'SIGTERM')
      const late = setTimeout(() => signalGroup(child.pid!, 'SIGKILL'), 5000)
      await exitPromise
      clearTimeout(late)
      // Whatever the program left running in its group goes too.
      signalGroup(child.pid, 'SIGKILL')
    }
    // A data folder given by the caller lives outside the sandbox and stays for the next run.
    rmSync(sandbox, { recursive: true, force: true })
    return exited ?? null
  }

  let url: string
  try {
    url = await ready
  } catch (err) {
    await stop()
    throw err
  }
  let token = ''
  let origin = ''
  try {
    const parsed = new URL(url)
    token = parsed.searchParams.get('token') ?? ''
    origin = parsed.origin
  } catch {
    // A custom ready line need not be an address.
  }
  return { name, process: child, url, token, origin, programData, tmpDir, output: () => lines.join('\n'), stop }
}

function signalGroup(pid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-pid, signal)
  } catch {
    // Already gone.
  }
}

// A Chromium of its own for each test, with a fresh profile folder (Playwright hands it to Chromium as
// --user-data-dir and refuses the flag given twice).
export async function launchChromium(): Promise<{ context: BrowserContext; close(): Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'volara-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    locale: 'ja-JP',
  })
  return {
    context,
    close: async () => {
      await context.close().catch(() => {})
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

export interface Volara {
  // Starts a program; a program that has not been built fails the test with the path it looked at.
  start(name: string, options?: StartOptions): Promise<RunningProgram>
  // Starts a program and opens its page in the test's page.
  launch(name: string, options?: StartOptions): Promise<RunningProgram>
  // Opens a started program's address in `page` (the test's page by default).
  open(program: RunningProgram, page?: Page): Promise<Page>
}

// A missing program is a failure, never a skip: a suite that passes without running its tests hides that
// nothing was checked.
export function requireProgram(name: string): void {
  if (programExists(name)) return
  throw new Error(
    `${name} is not built (looked for ${programPath(name)}); run \`make build-test\` or set VOLARA_BIN_DIR`,
  )
}

async function attachOutputs(testInfo: TestInfo, programs: RunningProgram[]): Promise<void> {
  for (const p of programs) await testInfo.attach(`${p.name} output`, { body: p.output(), contentType: 'text/plain' })
}

export const test = base.extend<{ volara: Volara }>({
  // eslint-disable-next-line no-empty-pattern -- Playwright reads a fixture's needs from this pattern: none
  context: async ({}, use) => {
    const browser = await launchChromium()
    await use(browser.context)
    await browser.close()
  },
  page: async ({ context }, use) => {
    await use(context.pages()[0] ?? (await context.newPage()))
  },
  volara: async ({ page }, use, testInfo) => {
    const programs: RunningProgram[] = []
    const open = async (program: RunningProgram, target: Page = page) => {
      await target.goto(program.url)
      return target
    }
    const start = async (name: string, options?: StartOptions) => {
      requireProgram(name)
      const program = await startProgram(name, options)
      programs.push(program)
      return program
    }
    await use({
      start,
      open,
      launch: async (name, options) => {
        const program = await start(name, options)
        await open(program)
        return program
      },
    })
    if (testInfo.status !== testInfo.expectedStatus) {
      await page.screenshot({ path: testInfo.outputPath('failure.png') }).catch(() => {})
      await attachOutputs(testInfo, programs)
    }
    for (const p of programs.reverse()) await p.stop()
  },
})
