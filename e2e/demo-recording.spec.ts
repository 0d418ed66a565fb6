// The demo range's whole match with control's page never opened: control's back end alone must end with
// every shot the lanes logged in the project file and at a SIUS Rank client, and every finished lane printed
// once. tools/demo/check-recording runs the match (short interval, a fixed number of shots) and counts.
import { spawnSync } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { binDir, expect, test } from './fixtures'

test.describe.configure({ timeout: 420_000 })

test('a whole demo match with no control page is recorded, forwarded and printed in full', () => {
  const script = join(dirname(fileURLToPath(import.meta.url)), '..', 'tools', 'demo', 'check-recording')
  const dir = join(mkdtempSync(join(tmpdir(), 'volara-e2e-demo-')), 'demo')
  const run = spawnSync('python3', [script, binDir(), '--dir', dir, '--limit', '240'], {
    encoding: 'utf8',
    timeout: 400_000,
  })
  const report = `${run.stdout}\n${run.stderr}`
  expect(report).toContain('every shot stored and forwarded, every finished lane printed once')
  expect(run.status, report).toBe(0)
})
