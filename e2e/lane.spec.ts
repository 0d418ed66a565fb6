// The lane as a shooter and the range staff see it: `lane --headless` with a target simulator on a
// pseudo-terminal and our broker, driven through Chromium; a foreign MQTT client plays the range officer.
import type { Page } from '@playwright/test'
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, test } from './fixtures'
import { startBroker } from './broker'
import { cleanupAll, laneProgramData, publish, startSimulator, subscribe } from './lane_helpers'

test.afterEach(async () => {
  await cleanupAll()
})

async function resetNoEvent(page: Page, acc: string): Promise<void> {
  await page.evaluate((a) => window.go.score.ScoreManagerApi.ResetNoEvent('BP', a, true, 0), acc)
}

const latest = (page: Page) => page.getByTestId('latest-shot')
const shotRows = (page: Page) => page.getByTestId('shot-list').locator('tbody tr')

test('a shot from the target shows as latest shot, in the list and in the score, in RING and DECIMAL', async ({
  volara,
  page,
}) => {
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await expect(page.getByTestId('badge-target')).toBeHidden()
  await expect(page.locator('svg.volara-face')).toHaveAttribute('data-face', 'BP')

  // Match shots count toward the total; the lane starts with the default accuracy, whole rings.
  await page.keyboard.press('F2')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  sim.send('shot 120 -340 10.4')
  await expect(latest(page).locator('.latest-number')).toHaveText('1')
  await expect(latest(page).locator('.latest-score')).toHaveText(/^10x?$/)
  await expect(shotRows(page)).toHaveCount(1)
  await expect(shotRows(page).first().locator('td.score')).toHaveText('10')
  await expect(page.getByTestId('total')).toContainText(/10\s*\(\dx\)/)
  await expect(page.locator('.latest-shot')).toHaveAttribute('data-kind', 'hit')

  await resetNoEvent(page, 'DECIMAL')
  await expect(shotRows(page)).toHaveCount(0)
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  sim.send('shot -250 400 9.6')
  await expect(latest(page).locator('.latest-score')).toHaveText('9.6')
  await expect(shotRows(page).first().locator('td.score')).toHaveText('9.6')
  await expect(page.getByTestId('total')).toHaveText('9.6')
})

test('a score no face can give is kept, shown as not counted and announced', async ({ volara, page }) => {
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await expect(page.getByTestId('badge-target')).toBeHidden()
  await page.keyboard.press('F2')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  sim.send('shot 120 -340 9.6')
  await expect(shotRows(page)).toHaveCount(1)
  sim.send('line 99.9,120,-340,0,0,T')
  await expect(shotRows(page)).toHaveCount(2)
  await expect(latest(page).getByTestId('invalid-score')).toHaveText('INVALID')
  await expect(shotRows(page).first().locator('td.score')).toHaveText('INVALID')
  await expect(shotRows(page).first().locator('td.num')).toHaveClass(/disabled/)
  await expect(page.getByText('標的装置から有り得ない得点を受信しました')).toBeVisible()
  // The total is the real shot alone.
  await expect(page.getByTestId('total')).toContainText(/^\s*9/)
})

test('a lane killed in the middle of an event takes the event back at its next start', async ({ volara, page }) => {
  const broker = await startBroker(volara)
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  const programData = laneProgramData({ comPort: sim.path, brokerPort: broker.port, targetNumber: 6 })
  const first = await volara.launch('lane', { programData })
  await expect(page.getByTestId('badge-broker')).toBeHidden()
  const event = {
    eCd: 'AR/60',
    eventName: '10m Air Rifle',
    config: {
      stages: [{ id: '1', name: 'M' }],
      serieses: [{ id: '1', shots: 10, stageId: '1' }],
      targetType: 'Rifle_10m',
      acc: 'DECIMAL',
      innerTenScore: 1040,
      trajectory: true,
    },
  }
  await publish(broker.port, 'lane/ope/6/change-lane-config', {
    tNum: 6,
    lName: 'East 6',
    startNum: 1234,
    shooterName: 'Aiko Sato',
    shooterNation: 'JPN',
  })
  await expect(page.getByTestId('lane-badge')).toHaveText('East 6')
  await publish(broker.port, 'lane/ope/6/change-event', { tNum: 6, event })
  await expect(page.locator('svg.volara-face')).toHaveAttribute('data-face', 'Rifle_10m')
  await publish(broker.port, 'lane/ope/6/change-target-mode', { tNum: 6, mode: 'R' })
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  sim.send('shot 10 20 10.1')
  sim.send('shot 30 40 9.9')
  await expect(shotRows(page)).toHaveCount(2)

  // kill -9: the watcher and the program at once, nothing closes in order.
  process.kill(-first.process.pid!, 'SIGKILL')
  await new Promise<void>((r) =>
    first.process.exitCode !== null || first.process.signalCode !== null ? r() : first.process.once('exit', () => r()),
  )
  sim.send('shot 50 60 9.5') // fired while the lane is down

  const restored = await subscribe(broker.port, 'lane/monitor/6/log-restored')
  // (Headless, the lane resumes before any page is open; the shooter's notification is checked in the C++ test.)
  await volara.launch('lane', { programData })
  await expect(page.locator('svg.volara-face')).toHaveAttribute('data-face', 'Rifle_10m')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  await expect(shotRows(page)).toHaveCount(3)
  await expect(shotRows(page).first().locator('td.score')).toHaveText('9.5')
  // A page opened after the shot has no live latest shot to show; the list holds it under its number.
  await expect(shotRows(page).first().locator('td.num')).toHaveText(/^\s*3\s*$/)
  await expect.poll(() => restored.messages.length, { timeout: 10_000 }).toBeGreaterThanOrEqual(1)
  expect(restored.messages[0].payload).toEqual({ tNum: 6 })
  // The same shooter, without the range sending the lane configuration again.
  await expect(page.getByTestId('lane-badge')).toHaveText('East 6')
  await expect(page.locator('.start-number')).toHaveText('1234')
  await expect(page.locator('.shooter-name')).toHaveText('Aiko Sato')
})

test('an overflowing shot list shows whole rows only, also after the window changes size', async ({ volara, page }) => {
  const sim = await startSimulator('BP216', ['--aim', '0.1'])
  await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await expect(page.getByTestId('badge-target')).toBeHidden()
  for (let i = 1; i <= 30; i++) sim.send(`shot ${i * 20} ${-i * 10} 9.${i % 10}`)
  // The target takes its aim before each shot: 30 of them take seconds.
  await expect(shotRows(page)).toHaveCount(30, { timeout: 30_000 })
  // Rows that reach below the list's visible bottom edge while starting above it are cut.
  const cutRows = () =>
    page.getByTestId('shot-list').evaluate((list) => {
      const bottom = list.getBoundingClientRect().bottom
      const cut = [...list.querySelectorAll('tbody tr')].filter((tr) => {
        const row = tr.getBoundingClientRect()
        return row.top < bottom - 0.5 && row.bottom > bottom + 0.5
      })
      return { overflows: list.scrollHeight > list.clientHeight, cut: cut.length }
    })
  await expect.poll(cutRows).toEqual({ overflows: true, cut: 0 })
  for (const size of [
    { width: 1000, height: 613 },
    { width: 1280, height: 777 },
  ]) {
    await page.setViewportSize(size)
    await expect.poll(cutRows).toEqual({ overflows: true, cut: 0 })
  }
})

test('F2 toggles the mode unless locked; F3 then F1 inserts a zero', async ({ volara, page }) => {
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  const lane = await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await expect(page.getByTestId('badge-target')).toBeHidden()
  const corner = page.getByTestId('sighting-corner')
  await expect(corner).toBeVisible()

  // F1 without the menu zooms the face.
  const face = page.locator('svg.volara-face')
  await expect(face).toHaveAttribute('viewBox', '-8000 -8000 16000 16000')
  await page.keyboard.press('F1')
  await expect(face).toHaveAttribute('viewBox', '-4500 -4500 9000 9000')

  await page.keyboard.press('F2')
  await expect(corner).toBeHidden()
  await page.keyboard.press('F2')
  await expect(corner).toBeVisible()

  // A button clicked with the mouse keeps the focus; Enter and Space then zoom once each and press nothing.
  await page.getByTestId('mode-button').click()
  await expect(corner).toBeHidden()
  await page.keyboard.press('Enter')
  await expect(face).toHaveAttribute('viewBox', '-2500 -2500 5000 5000')
  await page.keyboard.press(' ')
  await expect(face).toHaveAttribute('viewBox', '-8000 -8000 16000 16000')
  await page.waitForTimeout(300)
  await expect(corner).toBeHidden()
  await page.keyboard.press('F2')
  await expect(corner).toBeVisible()

  await page.keyboard.press('F3')
  await expect(page.getByTestId('insert-zero')).toBeVisible()
  await page.keyboard.press('F2') // inert while the menu is open: the zero stays a sighting shot
  await page.keyboard.press('F1')
  await expect(page.getByTestId('insert-zero')).toBeHidden()
  await expect(shotRows(page)).toHaveCount(1)
  await expect(shotRows(page).first().locator('td.score')).toHaveText('0')
  await expect(latest(page)).toContainText(/SS\s*1/)

  // Locked: neither the key nor the button changes the mode.
  await page.evaluate(async () => {
    const api = window.go.config.ConfigApi
    await api.SetApplicationConfig({ ...(await api.GetApplicationConfig()), lockMatchButton: true })
  })
  await page.goto(lane.url)
  // A page opened afresh reads what the lane already holds.
  await expect(shotRows(page)).toHaveCount(1)
  await expect(page.getByTestId('badge-target')).toBeHidden()
  await expect(page.getByTestId('mode-button')).toBeDisabled()
  await page.keyboard.press('F2')
  await page.getByTestId('mode-button').click({ force: true })
  await page.waitForTimeout(500) // nothing may happen; give a wrong toggle time to show
  await expect(corner).toBeVisible()
  expect(await page.evaluate(() => window.go.target.TargetApi.Mode())).toBe('S')
})

test('settings: broker connect and disconnect, the six input checks, the reset dialog', async ({ volara, page }) => {
  const broker = await startBroker(volara)
  await volara.launch('lane', { programData: laneProgramData({}) })
  await page.getByRole('link', { name: '設定' }).click()
  const status = page.getByTestId('broker-status')
  await expect(status).toContainText('未接続')

  // Not configured yet.
  await status.getByRole('button', { name: '接続', exact: true }).click()
  await expect(page.getByText('ブローカー接続設定が十分ではありません')).toBeVisible()

  const field = (id: string) => page.getByTestId(id).locator('input').first()
  const apply = page.getByTestId('apply-broker')
  // Field, wrong value, message, a valid value to leave behind.
  const cases: [string, string, string, string][] = [
    ['broker-host', 'h'.repeat(201), 'ホストは200文字以内で入力してください', ''],
    ['broker-user', 'u'.repeat(201), 'ユーザ名は200文字以内で入力してください', ''],
    ['broker-password', 'p'.repeat(1001), 'パスワードは1000文字以内で入力してください', ''],
    ['broker-host', 'bad host', 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください', ''],
    ['broker-port', '1.5', 'ポート番号は1から65535の範囲の整数値で入力してください', '9883'],
    ['broker-target-number', '1000', '標的番号は1から999の範囲の整数値で入力してください', '1'],
  ]
  for (const [id, value, message, valid] of cases) {
    await field(id).fill(value)
    await apply.click()
    await expect(page.getByText(message)).toBeVisible()
    await field(id).fill(valid)
  }
  await field('broker-host').fill('127.0.0.1')
  await field('broker-port').fill(String(broker.port))
  await field('broker-target-number').fill('5')
  await apply.click()
  await expect(apply).toBeDisabled()

  await status.getByRole('button', { name: '接続', exact: true }).click()
  await expect(status).toContainText('接続済み')
  await expect(page.getByTestId('badge-broker')).toBeHidden()
  await status.getByRole('button', { name: '切断' }).click()
  await expect(status).toContainText('未接続')
  await expect(page.getByTestId('badge-broker')).toBeVisible()

  // Reset with the dialog: the choices become the stored defaults offered next time.
  await page.getByRole('button', { name: 'データリセット' }).click()
  await expect(page.getByText('リセットすると、得点情報がクリアされ、種目情報が新しくセットされます')).toBeVisible()
  await page.getByTestId('reset-serieses').locator('.n-base-selection').click()
  await page.locator('.n-base-select-option').getByText('6シリーズ(全60発)').click()
  await page.getByRole('button', { name: 'リセット', exact: true }).click()
  await expect
    .poll(() =>
      page.evaluate(() => window.go.config.ConfigApi.GetApplicationConfig().then((c) => c.defaultSeriesesLen)),
    )
    .toBe(6)
  await expect
    .poll(() => page.evaluate(() => window.go.score.ScoreManagerApi.GetEvent().then((e) => e.config.serieses.length)))
    .toBe(6)
  await page.getByRole('button', { name: 'データリセット' }).click()
  await expect(page.getByTestId('reset-serieses')).toContainText('6シリーズ(全60発)')
})

test('messaging with a foreign client: target-info each second, lane config, duplicate lane, broker restart', async ({
  volara,
  page,
  context,
}) => {
  test.setTimeout(120_000)
  const broker = await startBroker(volara)
  const lane1 = await volara.launch('lane', {
    programData: laneProgramData({ brokerPort: broker.port, targetNumber: 7 }),
  })
  await expect(page.getByTestId('badge-broker')).toBeHidden()

  const info = await subscribe(broker.port, 'lane/monitor/7/target-info')
  await expect.poll(() => info.messages.length, { timeout: 15_000 }).toBeGreaterThanOrEqual(6)
  // The beat is judged by the lane's own time stamps: when a message arrives here says more about how
  // busy this computer is than about the lane. One publisher (no gap near zero), one message a second.
  const sent = info.messages.slice(0, 6).map((m) => stampMs(m.payload.timestamp))
  const gaps = sent.slice(1).map((t, i) => t - sent[i]!)
  for (const g of gaps) expect(g).toBeGreaterThan(500)
  expect((sent.at(-1)! - sent[0]!) / gaps.length).toBeGreaterThan(850)
  expect((sent.at(-1)! - sent[0]!) / gaps.length).toBeLessThan(1150)
  const stamps = new Set(info.messages.map((m) => m.payload.timestamp))
  expect(stamps.size).toBe(info.messages.length)

  await publish(broker.port, 'lane/ope/7/change-lane-config', {
    tNum: 7,
    lName: 'A-7',
    startNum: 112,
    shooterName: 'Ito Aki',
    shooterNation: 'TOKYO',
  })
  await expect(page.getByTestId('lane-badge')).toHaveText('A-7')
  await expect(page.getByTestId('lane-panel')).toContainText('Ito Aki')
  await expect(page.getByTestId('lane-panel')).toContainText('112')
  const seen = info.messages.length
  await expect
    .poll(() => info.messages.slice(seen).some((m) => m.payload.lName === 'A-7' && m.payload.shooterName === 'Ito Aki'))
    .toBe(true)

  // Commands resume after the broker comes back (the lane subscribes again).
  await broker.restart()
  await expect(page.getByTestId('badge-broker')).toBeHidden({ timeout: 20_000 })
  await publish(broker.port, 'lane/ope/7/change-lane-config', {
    tNum: 7,
    lName: 'B-7',
    startNum: 0,
    shooterName: 'Sato',
    shooterNation: '',
  })
  await expect(page.getByTestId('lane-badge')).toHaveText('B-7', { timeout: 15_000 })

  // A second lane with the same number makes the first one leave.
  const lane2 = await volara.start('lane', {
    programData: laneProgramData({ brokerPort: broker.port, targetNumber: 7 }),
  })
  await expect(
    page.getByText('同じ標的番号の新しい標的が同ブローカー上に接続されたため、ブローカーから切断します'),
  ).toBeVisible({ timeout: 15_000 })
  await expect(page.getByTestId('badge-broker')).toBeVisible()
  const page2 = await context.newPage()
  await volara.open(lane2, page2)
  await expect(page2.getByTestId('badge-broker')).toBeHidden()
  void lane1
})

test("foreign command payloads change nothing; the range officer's event becomes the lane's default", async ({
  volara,
  page,
}) => {
  const broker = await startBroker(volara)
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  await volara.launch('lane', {
    programData: laneProgramData({ comPort: sim.path, brokerPort: broker.port, targetNumber: 4 }),
  })
  await expect(page.getByTestId('badge-broker')).toBeHidden()
  await expect(page.getByTestId('badge-target')).toBeHidden()
  sim.send('shot 120 -340 10.4')
  await expect(shotRows(page)).toHaveCount(1)
  await page.keyboard.press('F2')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()

  // Not JSON, the wrong shape, and fields of the wrong kind or meaning, on every command that edits shots.
  const payloads = [
    'not json',
    '[]',
    JSON.stringify({
      tNum: 4,
      mode: 'X',
      sId: 5,
      shotList: 'x',
      logName: '../../../etc/passwd',
      disabled: 'yes',
      ready: 'yes',
    }),
  ]
  const commands = [
    'change-disabled-status',
    'change-extrashot-status',
    'change-target-mode',
    'insert-shot-list',
    'insert-zero',
    'ready-extrashot',
    'restore-log',
  ]
  for (const command of commands) for (const p of payloads) await publish(broker.port, `lane/ope/4/${command}`, p)
  const info = await subscribe(broker.port, 'lane/monitor/4/target-info')
  await expect.poll(() => info.messages.length, { timeout: 5_000 }).toBeGreaterThanOrEqual(2)
  await expect(shotRows(page)).toHaveCount(1)
  await expect(shotRows(page).first().locator('td.score')).toHaveText('10')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  expect(info.messages.at(-1)!.payload).toMatchObject({ tNum: 4, allShots: 1, mode: 'R', rdyEx: false })

  // A proper command of the same kind does act: the lane waits for an extra shot and says so.
  await publish(broker.port, 'lane/ope/4/ready-extrashot', { tNum: 4, ready: true })
  await expect(page.getByText('READY EX-SHOT')).toBeVisible()
  const seen = info.messages.length
  await expect.poll(() => info.messages.slice(seen).some((m) => m.payload.rdyEx === true)).toBe(true)

  // A real event: new face, sighting mode, and its face, accuracy and trace become the defaults of a later reset.
  const event = {
    eCd: 'BR20',
    eventName: 'Beam rifle 20',
    config: {
      stages: [{ id: '1', name: 'M' }],
      serieses: [
        { id: '1', shots: 10, stageId: '1' },
        { id: '2', shots: 10, stageId: '1' },
      ],
      targetType: 'BR',
      acc: 'DECIMAL',
      innerTenScore: 1030,
      trajectory: false,
    },
  }
  await publish(broker.port, 'lane/ope/4/change-event', { tNum: 4, event })
  await expect(page.locator('svg.volara-face')).toHaveAttribute('data-face', 'BR')
  await expect(page.getByTestId('sighting-corner')).toBeVisible()
  await expect(shotRows(page)).toHaveCount(0)
  await expect
    .poll(() => page.evaluate(() => window.go.config.ConfigApi.GetApplicationConfig()))
    .toMatchObject({ defaultTargetType: 'BR', defaultAcc: 'DECIMAL', defaultTraj: false })
})

// Milliseconds of an RFC 3339 time with up to nine fraction digits (Date.parse reads only three).
function stampMs(text: string): number {
  const m = /^(.*T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/.exec(text)
  if (!m) throw new Error(`not a time stamp: ${text}`)
  return Date.parse(m[1]! + m[3]!) + Number(`0.${m[2] ?? '0'}`) * 1000
}

// A stand-in for the system's browser: records each address it is handed.
function fakeBrowser(): { env: Record<string, string>; opened: () => string[] } {
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-browser-'))
  const log = join(dir, 'opened.txt')
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\necho "$1" >> '${log}'\n`)
  chmodSync(join(dir, 'xdg-open'), 0o755)
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  }
}

test('settings: target section, volume, score report in the browser, build information and notices', async ({
  volara,
  page,
}) => {
  const browser = fakeBrowser()
  await volara.launch('lane', {
    programData: laneProgramData({ comPort: '/dev/volara-no-such-port' }),
    env: browser.env,
  })
  await page.getByRole('link', { name: '設定' }).click()

  // A stored port the computer does not have stays set and is named.
  await expect(
    page.getByText("現在 '/dev/volara-no-such-port' が設定されていますが、コンピュータで認識されていません"),
  ).toBeVisible()
  const applyTarget = page.getByTestId('apply-target')
  await expect(applyTarget).toBeDisabled()
  await page.getByTestId('target-model').locator('.n-base-selection').click()
  await page.locator('.n-base-select-option').getByText('MT-201').click()
  await applyTarget.click()
  // The lane holds a pistol face: the beam-rifle target suits another one.
  const warning = page.getByRole('dialog').filter({ hasText: '標的タイプの警告' })
  await expect(warning).toContainText('MT-201')
  await expect(warning).toContainText('ビームライフル専用標的')
  await warning.getByRole('button', { name: 'OK' }).click()
  expect(await page.evaluate(() => window.go.config.ConfigApi.GetTargetConfig())).toEqual({
    comPort: '/dev/volara-no-such-port',
    targetHardware: 'MT201',
  })

  // The volume is stored once, a second after the slider last moved.
  await page.getByRole('slider').focus()
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight')
  await expect(page.getByText('着弾音の音量 (103)')).toBeVisible()
  await expect
    .poll(() => page.evaluate(() => window.go.config.ConfigApi.GetApplicationConfig().then((c) => c.shotVolume)))
    .toBe(103)

  // Score report: written to a temporary file and handed to the browser.
  await page.evaluate(() => window.go.score.ScoreManagerApi.InsertZero('S'))
  await page.getByRole('button', { name: 'スコアレポート表示' }).click()
  await expect.poll(() => browser.opened().length).toBe(1)
  const file = decodeURIComponent(browser.opened()[0]!.replace(/^file:\/\//, ''))
  expect(file).toMatch(/Volara Lane\/[0-9A-Z]{26}\.html$/)
  expect(readFileSync(file, 'utf8')).toContain('</html>')

  // About: version, computer, and the notices viewer that selects and deselects.
  await expect(page.getByTestId('build-info')).toContainText(/バージョン: 1\.6\.0\/build\.\S+/)
  await expect(page.getByTestId('build-info')).toContainText('ホスト名: ')
  const name = page.locator('.licenses li').filter({ hasText: 'SDL2' })
  await name.click()
  await expect(page.locator('.viewer .notice-name')).toHaveText('SDL2')
  await expect(page.locator('.viewer textarea')).not.toHaveValue('')
  await name.click()
  await expect(page.locator('.viewer')).toBeHidden()
})

test('settings: target connect and disconnect, start-up toggles and the match-button lock', async ({
  volara,
  page,
}) => {
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await page.getByRole('link', { name: '設定' }).click()
  const status = page.getByTestId('target-status')
  await expect(status).toContainText('接続済み')

  await status.getByRole('button', { name: '切断' }).click()
  await expect(status).toContainText('未接続')
  await expect(page.getByTestId('badge-target')).toBeVisible()
  await status.getByRole('button', { name: '接続', exact: true }).click()
  await expect(status).toContainText('接続済み')
  await expect(page.getByTestId('badge-target')).toBeHidden()

  // Each toggle is stored at once.
  const config = (api: string) => page.evaluate((a) => window.go.config.ConfigApi[a](), api)
  await page.getByTestId('auto-target').click()
  await page.getByTestId('auto-broker').click()
  await expect
    .poll(() => config('GetConnectionConfig'))
    .toEqual({ autoConnectToTarget: false, autoConnectToBroker: true })
  await page.getByTestId('lock-match').click()
  await expect.poll(() => config('GetApplicationConfig')).toMatchObject({ lockMatchButton: true })
  await page.getByRole('link', { name: '戻る' }).click()
  await expect(page.getByTestId('mode-button')).toBeDisabled()

  // Without a port nothing is tried.
  await page.evaluate(() => window.go.config.ConfigApi.SetTargetConfig({ comPort: '', targetHardware: 'BP216' }))
  await page.getByRole('link', { name: '設定' }).click()
  await status.getByRole('button', { name: '切断' }).click()
  await expect(status).toContainText('未接続')
  await status.getByRole('button', { name: '接続', exact: true }).click()
  await expect(page.getByText('標的接続設定が十分ではありません')).toBeVisible()
  await expect(status).toContainText('未接続')
})

test('F4 and the STATS button show the group of the match shots, with its mean point of impact on the face', async ({
  volara,
  page,
}) => {
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  await volara.launch('lane', { programData: laneProgramData({ comPort: sim.path }) })
  await expect(page.getByTestId('badge-target')).toBeHidden()
  await resetNoEvent(page, 'DECIMAL')
  sim.send('shot 2000 2000 8.1') // a sighting shot: not in the match figures
  await expect(shotRows(page)).toHaveCount(1)
  await page.keyboard.press('F2')
  await expect(page.getByTestId('sighting-corner')).toBeHidden()
  // The corners of a 6 by 8 mm rectangle: MPI (4, 5) mm, spread 10 mm, mean radius 5 mm.
  for (const [i, shot] of ['100 100 10.9', '700 100 9.8', '700 900 9.2', '100 900 9.5'].entries()) {
    sim.send(`shot ${shot}`)
    await expect(shotRows(page)).toHaveCount(i + 2)
  }

  await page.keyboard.press('F4')
  const match = page.getByTestId('stats-match')
  await expect(match).toContainText('4 SHOTS')
  await expect(match.getByTestId('mpi')).toHaveText('X +4.0 / Y +5.0 mm')
  await expect(match.getByTestId('spread')).toHaveText('10.0 mm')
  await expect(match.getByTestId('mean-radius')).toHaveText('5.0 mm')
  await expect(match.getByTestId('average')).toHaveText('9.85')
  await expect(match.getByTestId('pace')).toContainText('LAST')
  await expect(page.getByTestId('shot-list')).toBeHidden()
  // The mark sits at (400, -500) in face units: y is drawn downwards.
  await expect(page.getByTestId('mpi-marker')).toHaveAttribute('transform', 'translate(400 -500)')

  // A shot without coordinates counts in the average only.
  await page.evaluate(() => window.go.score.ScoreManagerApi.InsertZero('R'))
  await expect(match).toContainText('5 SHOTS')
  await expect(match.getByTestId('average')).toHaveText('7.88')
  await expect(match.getByTestId('mpi')).toHaveText('X +4.0 / Y +5.0 mm')

  await page.getByTestId('stats-button').click()
  await expect(page.getByTestId('stats-panel')).toBeHidden()
  await expect(page.getByTestId('mpi-marker')).toHaveCount(0)
  await expect(shotRows(page)).toHaveCount(6)
})

test('the match clock: a lane started mid-period shows the time left, pauses, resumes, warns, ends and marks later shots', async ({
  volara,
  page,
}) => {
  const broker = await startBroker(volara)
  const sim = await startSimulator('BP216', ['--aim', '0.2'])
  const clockTopic = 'lane/ope/3/match-clock'
  const at = (ms: number) => new Date(Date.now() + ms).toISOString()
  // Started before the lane came up, retained as control sends it: 5:30 of 10 minutes left.
  await publish(
    broker.port,
    clockTopic,
    { tNum: 3, name: '本射', state: 'RUNNING', length: 600, endTime: at(330_000), remaining: 0 },
    1,
    true,
  )
  const reports = await subscribe(broker.port, 'lane/monitor/3/match-clock')
  await volara.launch('lane', {
    programData: laneProgramData({ comPort: sim.path, brokerPort: broker.port, targetNumber: 3 }),
  })
  const clock = page.getByTestId('match-clock')
  await expect(clock).toContainText('本射')
  await expect(clock.getByTestId('clock-time')).toHaveText(/^5:(1\d|2\d|30)$/)
  await expect(clock).toHaveAttribute('data-level', 'normal')

  // Broken commands change nothing.
  await publish(broker.port, clockTopic, {
    tNum: 3,
    name: 'x',
    state: 'RUNNING',
    length: -60,
    endTime: at(30_000),
    remaining: 0,
  })
  await publish(broker.port, clockTopic, {
    tNum: 3,
    name: 'x',
    state: 'SOON',
    length: 60,
    endTime: at(30_000),
    remaining: 0,
  })
  await publish(broker.port, clockTopic, { tNum: 4, name: 'x', state: 'STOPPED', length: 0, endTime: '', remaining: 0 })

  await publish(
    broker.port,
    clockTopic,
    { tNum: 3, name: '本射', state: 'PAUSED', length: 600, endTime: '', remaining: 290_000 },
    1,
    true,
  )
  await expect(clock).toHaveAttribute('data-level', 'paused')
  await expect(clock.getByTestId('clock-time')).toHaveText('4:50')
  await expect(clock).toContainText('PAUSE')

  await publish(
    broker.port,
    clockTopic,
    { tNum: 3, name: '本射', state: 'RUNNING', length: 600, endTime: at(50_000), remaining: 0 },
    1,
    true,
  )
  await expect(clock).toHaveAttribute('data-level', 'alarm')
  await expect(clock.getByTestId('clock-time')).toHaveText(/^0:(4\d|50)$/)

  await page.keyboard.press('F2') // match mode
  await publish(
    broker.port,
    clockTopic,
    { tNum: 3, name: '本射', state: 'RUNNING', length: 600, endTime: at(1500), remaining: 0 },
    1,
    true,
  )
  await expect(clock).toHaveAttribute('data-level', 'ended', { timeout: 10_000 })
  await expect(clock).toContainText('TIME')
  await expect(clock.getByTestId('clock-time')).toHaveText('0:00')
  sim.send('shot 100 100 10.1')
  await expect(shotRows(page)).toHaveCount(1)
  // The shot is counted as any other, and the lane reports it as fired after the match time.
  await expect(page.getByTestId('total')).toContainText('10')
  await expect
    .poll(() => reports.messages.some((m) => (m.payload.lateShots ?? []).length === 1), { timeout: 10_000 })
    .toBe(true)

  await publish(
    broker.port,
    clockTopic,
    { tNum: 3, name: '', state: 'STOPPED', length: 0, endTime: '', remaining: 0 },
    1,
    true,
  )
  await expect(clock).toBeHidden()
})
