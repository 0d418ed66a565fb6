// The program starter itself, on stand-in executables: ready line, sandbox folders, stopping the whole group.
import { test, expect } from '@playwright/test'
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { requireProgram, startProgram } from './fixtures'

let bin: string
test.beforeAll(() => {
  bin = mkdtempSync(join(tmpdir(), 'volara-e2e-bin-'))
  const script = (name: string, body: string) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`)
    chmodSync(join(bin, name), 0o755)
  }
  script(
    'ready',
    [
      'echo "starting $*"',
      'echo "$PROGRAMDATA $TMPDIR" > "$PROGRAMDATA/env"',
      'sleep 300 &',
      'echo $! > "$PROGRAMDATA/child"',
      'echo "VOLARA_URL http://127.0.0.1:4321/?token=0123abcd"',
      'wait',
    ].join('\n'),
  )
  script('dies', 'echo "config.toml unreadable" >&2\nexit 3')
  script('silent', 'exec sleep 300')
})
test.afterAll(() => rmSync(bin, { recursive: true, force: true }))

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

test('reads the address, gives the program its own folders and stops everything it started', async () => {
  const p = await startProgram('ready', { binDir: bin, args: ['--extra'] })
  expect(p.url).toBe('http://127.0.0.1:4321/?token=0123abcd')
  expect(p.token).toBe('0123abcd')
  expect(p.origin).toBe('http://127.0.0.1:4321')
  expect(p.output()).toContain('starting --headless --port 0 --extra')
  expect(readFileSync(join(p.programData, 'env'), 'utf8').trim()).toBe(`${p.programData} ${p.tmpDir}`)
  const grandchild = Number(readFileSync(join(p.programData, 'child'), 'utf8'))
  expect(alive(grandchild)).toBe(true)
  await p.stop()
  await expect.poll(() => alive(grandchild)).toBe(false)
})

test('reports a program that exits before it is ready, with its output', async () => {
  await expect(startProgram('dies', { binDir: bin })).rejects.toThrow(/exited with 3[\s\S]*config.toml unreadable/)
})

test('gives up on a program that never prints its address', async () => {
  await expect(startProgram('silent', { binDir: bin, timeoutMs: 500 })).rejects.toThrow('printed no ready line')
})

test('fails, naming the path, when a program has not been built', async () => {
  await expect(startProgram('absent', { binDir: bin })).rejects.toThrow(`absent is not built: ${join(bin, 'absent')}`)
  expect(() => requireProgram('no-such-program')).toThrow(
    /no-such-program is not built \(looked for .*no-such-program\)/,
  )
})
