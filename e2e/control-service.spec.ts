// control as the range's service (`control --serve PROJECT`): it records the range with no page open, a page
// that attaches later shows what it recorded (and how many shots still wait to be written) and prints through
// the recorder, a newer page takes over without anything lost, a kill -9 and a restart lose no shot fired
// meanwhile, and SIGTERM ends it cleanly.
import { mkdirSync, mkdtempSync, readdirSync, renameSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, test, type RunningProgram } from './fixtures'
import { sql, startLane, targetRow, type SimLane } from './control_range'
import { writeProject } from './system_range'
import { startBroker } from './broker'

test.describe.configure({ timeout: 180_000 })

const env = { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' }

test('the range is recorded with no page, shown to a page that attaches, and survives a kill -9', async ({
  volara,
  page,
  context,
}) => {
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-service-'))
  const { port } = await startBroker(volara)
  const rows = [1, 2].map((t) => ({
    relay: 'A',
    tNum: t,
    startNum: 500 + t,
    eventCode: 'BP20',
    laneName: `L${t}`,
    shooterName: `射手${t}`,
    shooterNation: 'JPN',
  }))
  const project = writeProject(dir, port, ['BP20.json:BP20'], rows)
  const programData = join(dir, 'control-data')
  const printed = join(dir, 'printed')
  mkdirSync(printed)
  const pdfs = () => readdirSync(printed).filter((f) => f.endsWith('.pdf')).length
  const serve = () =>
    volara.start('control', { args: ['--serve', project], programData, env: { ...env, VOLARA_PRINT_DIR: printed } })
  const lanes: SimLane[] = [await startLane(volara, port, 1), await startLane(volara, port, 2)]
  let fired = 0
  const fire = (lane: SimLane) => {
    lane.send(`shot ${100 + fired} ${-50 - fired} 9.${fired % 10}`)
    fired++
  }
  const stored = () => Number(sql(project, 'SELECT COUNT(*) FROM RECEIVED_SHOTS')[0])
  // One shot a lane, then every shot so far in the project file (a simulator takes one command at a time).
  const round = async () => {
    for (const lane of lanes) fire(lane)
    await expect.poll(stored, { timeout: 30_000 }).toBe(fired)
  }

  let control: RunningProgram = await serve()
  await test.step('no page: every shot is stored', async () => {
    for (let i = 0; i < 3; i++) await round()
  })

  await test.step('a page attached mid-match shows every lane as the recorder holds it', async () => {
    await volara.open(control, page)
    await page.getByRole('link', { name: '標的コントロール' }).click()
    await expect(page.getByRole('button', { name: 'ブローカー接続済み' })).toBeVisible()
    for (const t of [1, 2]) await expect(targetRow(page, t).getByText('10mP')).toBeVisible({ timeout: 10_000 })
  })

  await test.step('the page shows the shots waiting for an unwritable project file, and prints through the recorder', async () => {
    const pending = page.getByTestId('shot-store')
    await expect(pending).toHaveText('書込待ち 0')
    renameSync(project, `${project}.away`)
    for (const lane of lanes) fire(lane)
    await expect(pending).toHaveText('書込待ち 2', { timeout: 10_000 })
    await expect(pending).toHaveClass(/failing/)
    renameSync(`${project}.away`, project)
    await expect(pending).toHaveText('書込待ち 0', { timeout: 10_000 })
    await expect(pending).not.toHaveClass(/failing/)
    expect(stored()).toBe(fired)

    await targetRow(page, 2).click()
    await page.getByRole('button', { name: 'スコア印刷' }).click()
    await expect(page.getByText('印刷ジョブを送信しました')).toBeVisible({ timeout: 30_000 })
    await expect.poll(pdfs, { timeout: 60_000 }).toBe(1)
  })

  await test.step('a newer page takes over and nothing is lost', async () => {
    const newer = await context.newPage()
    await volara.open(control, newer)
    await round()
    await newer.getByRole('link', { name: '標的コントロール' }).click()
    for (const t of [1, 2]) await expect(targetRow(newer, t).getByText('10mP')).toBeVisible({ timeout: 10_000 })
    await expect(page.locator('.volara-replaced')).toBeVisible()
    await newer.close()
  })

  await test.step('kill -9 in mid-match, shots while it is down, a restart: every shot is stored', async () => {
    process.kill(-control.process.pid!, 'SIGKILL')
    await new Promise<void>((r) => (control.process.exitCode !== null ? r() : control.process.once('exit', () => r())))
    for (const lane of lanes) fire(lane)
    control = await serve()
    await expect.poll(stored, { timeout: 30_000 }).toBe(fired)
  })

  await test.step('SIGTERM closes the service cleanly', async () => {
    expect(await control.stop()).toBe(0)
    expect(control.output()).toContain('Closed project.')
  })
})

test('the service refuses a project that is not there, and prints its systemd unit', async ({ volara }) => {
  const missing = join(tmpdir(), 'volara-e2e-no-such-project.voctl')
  await expect(volara.start('control', { args: ['--serve', missing], env, timeoutMs: 10_000 })).rejects.toThrow(
    /exited with 2[\s\S]*no project file/,
  )
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-unit-'))
  const project = writeProject(
    dir,
    1883,
    ['BP20.json:BP20'],
    [{ relay: 'A', tNum: 1, startNum: 1, eventCode: 'BP20', laneName: 'L1', shooterName: 'A', shooterNation: 'JPN' }],
  )
  const unit = await volara.start('control', {
    raw: true,
    args: ['--print-systemd-unit', project],
    env,
    readyLine: /^(WantedBy=multi-user\.target)$/,
  })
  expect(unit.output()).toContain(`ExecStart=`)
  expect(unit.output()).toContain(`"--serve" "${project}"`)
  expect(unit.output()).toContain('Restart=on-failure')
  await unit.stop()
})
