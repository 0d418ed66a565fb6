// The target detail dialog of the control program against a real lane (lane configuration with name
// auto-fill, the shot page's sub-menus, the lane's shot logs with restore), the settings and about dialogs,
// and a headless start with a project file named on the command line.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type AddressInfo } from 'node:net'
import { hostname, tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { test, expect, freePort } from './fixtures'
import {
  addTargetsAndConnect,
  laneShots,
  nextNotices,
  recordNotices,
  sql,
  startControl,
  startLane,
  targetRow,
  type ControlRange,
  type SimLane,
} from './control_range'
import { portAccepts } from './view_lanes'

// No release check leaves the machine.
const ENV = { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' }

function detail(page: Page, t: number): Locator {
  return page.locator('.volara-modal', { hasText: `標的の詳細: ${t}` })
}

async function openDetail(page: Page, t: number, pageName?: string): Promise<Locator> {
  await targetRow(page, t).dblclick()
  const dialog = detail(page, t)
  await expect(dialog).toBeVisible()
  if (pageName) await dialog.locator('nav.side').getByRole('button', { name: pageName, exact: true }).click()
  return dialog
}

// Chooses an entry of a select field (the menu is drawn outside the dialog).
async function choose(page: Page, field: Locator, entry: string | RegExp): Promise<void> {
  await field.locator('.n-base-selection').click()
  await page.locator('.n-base-select-option', { hasText: entry }).click()
}

// The input of a form field by its label alone (a label also names the button beside its input).
function field(scope: Locator, label: string): Locator {
  return scope
    .locator('label.volara-field', { has: scope.page().locator('span.label', { hasText: new RegExp(`^${label}$`) }) })
    .locator('input')
}

// Cells of a target's row from "射座名" on: lane name, start number, name, affiliation.
async function laneCells(page: Page, t: number): Promise<string[]> {
  const cells = targetRow(page, t).locator('td')
  return Promise.all([2, 3, 4, 5].map((i) => cells.nth(i).innerText()))
}

test.describe('the detail dialog with a live lane', () => {
  test.describe.configure({ timeout: 120_000 })

  let range: ControlRange
  let lane: SimLane

  test.beforeEach(async ({ volara, page }) => {
    range = await startControl(volara, page)
    await addTargetsAndConnect(page, '1')
    lane = await startLane(volara, range.brokerPort, 1)
    await expect(targetRow(page, 1).getByText('10mP')).toBeVisible({ timeout: 10_000 })
    await recordNotices(page)
  })

  test('lane configuration: names filled from the start list, every check before sending', async ({ page }) => {
    await page.evaluate(async () => {
      const p = window.go.project!.ProjectApi!
      const row = (relay: string, tNum: number, startNum: number, shooterName: string, shooterNation: string) =>
        p.AddStartData!({ relay, tNum, startNum, eCd: '', lName: '', shooterName, shooterNation })
      // The same start number in two relays: the first row (by relay, then target) is taken.
      await row('2', 5, 1001, '別人', '大阪')
      await row('1', 3, 1001, '山田 太郎', '東京')
      await row('1', 4, 1002, 'Jane Doe', 'USA')
    })
    const dialog = await openDetail(page, 1)
    await expect(dialog.locator('.page')).toHaveAttribute('data-page', 'lane')
    const lName = field(dialog, '射座名')
    const startNum = field(dialog, 'スタート番号')
    const name = field(dialog, '名前')
    const nation = field(dialog, '所属')
    const autoFill = dialog.getByRole('button', { name: 'スタート番号から名前を自動入力' })
    const send = dialog.getByRole('button', { name: '送信' })
    for (const field of [lName, startNum, name, nation]) await expect(field).toHaveValue('')

    const badNumber = 'error: 名前を自動入力するにはスタート番号を正しく入力してください'
    const autoFillCases: [string, string][] = [
      ['', badNumber],
      ['0', badNumber],
      ['1000000', badNumber],
      ['12.5', badNumber],
      ['abc', badNumber],
      ['999', 'warn: 入力されたスタート番号に一致するデータがスタートリストに存在しません'],
    ]
    await name.fill('手入力')
    for (const [number, message] of autoFillCases) {
      await startNum.fill(number)
      await autoFill.click()
      expect(await nextNotices(page), `auto-fill with "${number}"`).toEqual([message])
      await expect(name).toHaveValue('手入力')
      await expect(nation).toHaveValue('')
    }
    // A match replaces what was typed.
    await startNum.fill('1001')
    await autoFill.click()
    await expect(name).toHaveValue('山田 太郎')
    await expect(nation).toHaveValue('東京')
    await startNum.fill('1002')
    await autoFill.click()
    await expect(name).toHaveValue('Jane Doe')
    await expect(nation).toHaveValue('USA')

    // Each refusal names the first fault, keeps the dialog open and sends nothing.
    const sendCases: [Record<string, string>, string][] = [
      [{ lName: 'A-12' }, '射座名は3文字以内で入力してください'],
      [{ lName: 'A-1' }, '射座名は半角英数字で入力してください'],
      [{ lName: 'Ａ1' }, '射座名は半角英数字で入力してください'],
      [{ lName: 'A1', startNum: '0' }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: '1000000' }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: '3.5' }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: '1002', name: '名'.repeat(31) }, '名前は30文字以内で入力してください'],
      [{ name: 'Jane Doe', nation: 'U'.repeat(31) }, '所属は30文字以内で入力してください'],
    ]
    const fields: Record<string, Locator> = { lName, startNum, name, nation }
    for (const [values, message] of sendCases) {
      for (const [key, value] of Object.entries(values)) await fields[key]!.fill(value)
      await send.click()
      expect(await nextNotices(page), JSON.stringify(values)).toEqual([`error: ${message}`])
      await expect(dialog).toBeVisible()
    }
    expect(await laneCells(page, 1)).toEqual(['', '', '', ''])

    await nation.fill('USA')
    await send.click()
    await expect(dialog).toBeHidden()
    await expect.poll(() => laneCells(page, 1)).toEqual(['A1', '1002', 'Jane Doe', 'USA'])

    // The lane's start-list relay, as the lane publishes it: a correction of the same start number keeps it.
    const relay = () =>
      page.evaluate(
        async () =>
          (await window.go.recorder!.RecorderApi!.GetRangeState!()).lanes.find(
            (l: { tNum: number; targetInfo: { relay: string } }) => l.tNum === 1,
          )?.targetInfo.relay,
      )
    await page.evaluate(() => window.go.mqtt!.MqttApi!.ChangeLaneConfigOfRelay!(1, 'A1', 1002, 'Jane Doe', 'USA', '1'))
    await expect.poll(relay, { timeout: 10_000 }).toBe('1')
    await openDetail(page, 1)
    await name.fill('Jane Doe-Smith')
    await send.click()
    await expect(dialog).toBeHidden()
    await expect.poll(() => laneCells(page, 1)).toEqual(['A1', '1002', 'Jane Doe-Smith', 'USA'])
    expect(await relay()).toBe('1')

    // Opened again, the inputs show what the lane holds; an emptied start number is sent as none, and another
    // shooter has no relay the dialog knows.
    await openDetail(page, 1)
    await expect(lName).toHaveValue('A1')
    await expect(startNum).toHaveValue('1002')
    await expect(name).toHaveValue('Jane Doe-Smith')
    await startNum.fill('')
    await name.fill('名'.repeat(30))
    await send.click()
    await expect(dialog).toBeHidden()
    await expect.poll(() => laneCells(page, 1)).toEqual(['A1', '', '名'.repeat(30), 'USA'])
    expect(await relay()).toBe('')
  })

  test('shots page: inserted zeros, extra shot and disabled status reach the lane and come back', async ({ page }) => {
    const dialog = await openDetail(page, 1, 'ショット')
    const table = dialog.locator('table.shot-table')
    await expect(table).toBeVisible()
    await expect(table.locator('tbody tr')).toHaveCount(0)

    const zero = dialog.getByRole('button', { name: '0点挿入' })
    const valid = dialog.getByRole('button', { name: '有効弾/無効弾切替' })
    const extra = dialog.getByRole('button', { name: 'エクストラショット切替' })
    const sub = dialog.locator('.sub')

    // One sub-menu at a time; without a selected shot the flag buttons do nothing.
    await zero.click()
    await expect(sub.getByRole('button')).toHaveText(['試射として', '本射として', '×'])
    await valid.click()
    await expect(sub.getByRole('button')).toHaveText(['無効にする', '有効にする', '×'])
    await expect(sub.getByRole('button', { name: '無効にする' })).toBeDisabled()
    await extra.click()
    await expect(sub.getByRole('button')).toHaveText(['オン', 'オフ', '×'])
    await expect(sub.getByRole('button', { name: 'オン' })).toBeDisabled()
    await sub.getByRole('button', { name: '×' }).click()
    await expect(sub).toHaveCount(0)

    // A zero as sighting shot, then one as match shot: on the lane, in the table, in the project.
    for (const [entry, mode, label] of [
      ['試射として', 'S', 'SS 1'],
      ['本射として', 'R', '1'],
    ] as const) {
      await zero.click()
      await sub.getByRole('button', { name: entry }).click()
      await expect(sub).toHaveCount(0)
      await expect(table.locator('tbody tr').last().locator('td').first()).toHaveText(label)
      await expect(table.locator('tbody tr').last().locator('td').nth(1)).toHaveText('0')
      const last = (await laneShots(page, 1)).at(-1)!
      expect([last.mode, last.cScore]).toEqual([mode, 0])
    }
    const shots = await laneShots(page, 1)
    expect(shots.map((s) => s.mode)).toEqual(['S', 'R'])
    const [sighting, match] = shots.map((s) => s.sId) as [string, string]
    await expect
      .poll(() => sql(range.project, 'SELECT MODE, C_SCORE FROM RECEIVED_SHOTS ORDER BY MODE DESC'))
      .toEqual(['S|0', 'R|0'])
    await expect(targetRow(page, 1).locator('td').nth(9)).toHaveText('1発')
    await expect(targetRow(page, 1).locator('td').nth(10)).toHaveText('1発')

    // Extra shot on and off again.
    const matchRow = table.locator(`tr[data-shot="${match}"]`)
    await matchRow.click()
    await expect(matchRow).toHaveClass(/selected/)
    await extra.click()
    await sub.getByRole('button', { name: 'オン' }).click()
    await expect(sub).toHaveCount(0)
    await expect.poll(async () => (await laneShots(page, 1)).map((s) => s.extra)).toEqual([false, true])
    await expect(matchRow).toHaveClass(/extra/)
    // The list fetched again a second later is stored in the project.
    await expect
      .poll(() => sql(range.project, `SELECT EXTRA FROM RECEIVED_SHOTS WHERE SHOT_ID = '${match}'`))
      .toEqual(['1'])
    await extra.click()
    await sub.getByRole('button', { name: 'オフ' }).click()
    await expect.poll(async () => (await laneShots(page, 1)).map((s) => s.extra)).toEqual([false, false])
    await expect(matchRow).not.toHaveClass(/extra/)
    await expect
      .poll(() => sql(range.project, `SELECT EXTRA FROM RECEIVED_SHOTS WHERE SHOT_ID = '${match}'`))
      .toEqual(['0'])

    // With the SIUS Rank link enabled, both directions warn before they are sent; without it nothing warns.
    await page.evaluate(() =>
      window.go.config!.ConfigApi!.SetDataLinkConfig!({ enabledSiusRankLink: true, siusRankLinkPort: 4000 }),
    )
    const sightingRow = table.locator(`tr[data-shot="${sighting}"]`)
    await sightingRow.click()
    await expect(matchRow).not.toHaveClass(/selected/)
    const cases: [string, boolean, string[]][] = [
      [
        '無効にする',
        true,
        [
          'warn: 有効弾から無効弾への変更は、基本的にSiusRankにも反映されますが、SiusRankの状態によっては反映されないこともありますので、必ずSiusRank側のショット状態を確認してください',
        ],
      ],
      ['有効にする', false, ['warn: 無効弾から有効弾への変更は、SiusRankには反映されませんのでご注意ください']],
    ]
    for (const [button, disabled, notices] of cases) {
      await valid.click()
      await sub.getByRole('button', { name: button }).click()
      expect(await nextNotices(page)).toEqual(notices)
      await expect.poll(async () => (await laneShots(page, 1)).map((s) => s.disabled)).toEqual([disabled, false])
      await expect(sightingRow).toHaveClass(disabled ? /disabled/ : /^(?!.*disabled)/)
    }
    await page.evaluate(() =>
      window.go.config!.ConfigApi!.SetDataLinkConfig!({ enabledSiusRankLink: false, siusRankLinkPort: 4000 }),
    )
    await valid.click()
    await sub.getByRole('button', { name: '無効にする' }).click()
    await expect.poll(async () => (await laneShots(page, 1)).map((s) => s.disabled)).toEqual([true, false])
    await expect(sightingRow).toHaveClass(/disabled/)
    await expect
      .poll(() => sql(range.project, `SELECT DISABLED FROM RECEIVED_SHOTS WHERE SHOT_ID = '${sighting}'`))
      .toEqual(['1'])
    expect(await page.evaluate(() => (window as unknown as { volaraNotices: string[] }).volaraNotices)).toEqual([])
  })

  test('logs page: a shot log is listed and read, refused while the lane has shots, restored once it is empty', async ({
    page,
  }) => {
    lane.send('shot 120 -340 10.4')
    await expect.poll(async () => (await laneShots(page, 1)).length, { timeout: 15_000 }).toBe(1)
    lane.send('shot -50 80 10.9')
    await expect.poll(async () => (await laneShots(page, 1)).length, { timeout: 15_000 }).toBe(2)
    const fired = await laneShots(page, 1)
    await page.evaluate((id) => window.go.mqtt!.MqttApi!.ChangeDisabledStatus!(1, id, true), fired[1]!.sId)
    await expect.poll(async () => (await laneShots(page, 1)).map((s) => s.disabled)).toEqual([false, true])

    const dialog = await openDetail(page, 1, 'ログ')
    const select = dialog.locator('.log-select')
    const read = dialog.getByRole('button', { name: '読込' })
    const restore = dialog.getByRole('button', { name: 'リストア' })
    await expect(read).toBeDisabled()
    await expect(restore).toBeDisabled()
    const logs = await page.evaluate(() => window.go.mqtt!.MqttApi!.GetShotLogList!(1))
    expect(logs).toHaveLength(1)
    const log = logs[0] as string
    expect(log).toMatch(/^\d{14}_NoEvent\.log$/)

    const readLog = async () => {
      await choose(page, select, log)
      await read.click()
      await expect(read).toBeDisabled()
      const rows = dialog.locator('table.log-table tbody tr')
      await expect(rows).toHaveCount(2)
      await expect(rows.nth(0).locator('td').first()).toHaveText('10.4')
      await expect(rows.nth(1).locator('td').first()).toHaveText('10.9')
      await expect(rows.nth(0)).toContainText('Pistol(10m)')
      await expect(rows.nth(1)).toHaveClass(/disabled/)
      // The chosen shot alone on the face.
      await rows.nth(1).click()
      await expect(rows.nth(1)).toHaveClass(/selected/)
      await expect(dialog.locator('.log-face circle[fill="#f9a825"]')).toHaveCount(1)
      await rows.nth(1).click()
      await expect(dialog.locator('.log-face svg')).toHaveCount(0)
    }
    await readLog()

    // The lane still has its shots: refused, and the lane keeps exactly what it had.
    await restore.click()
    await expect(dialog).toBeHidden()
    expect(await nextNotices(page)).toEqual([
      'error: この標的にはすでにショットデータが記録されています 先にデータリセットを実行してください',
    ])
    expect((await laneShots(page, 1)).map((s) => s.sId)).toEqual(fired.map((s) => s.sId))

    // Emptied by a new event, the lane takes the log back with its shots and their flags.
    await page.evaluate(() =>
      window.go.mqtt!.MqttApi!.ChangeEvent!(1, {
        eCd: '',
        eventName: '',
        config: { stages: [], serieses: [], targetType: '', acc: '', innerTenScore: 0, trajectory: false },
      }),
    )
    await expect.poll(async () => (await laneShots(page, 1)).length).toBe(0)
    await expect(targetRow(page, 1).locator('td').nth(9)).toHaveText('0発')
    // The dialog opens on the page shown last.
    await openDetail(page, 1)
    await expect(dialog.locator('.page')).toHaveAttribute('data-page', 'logs')
    await readLog()
    await restore.click()
    await expect(dialog).toBeHidden()
    await expect
      .poll(async () => (await laneShots(page, 1)).map((s) => [s.sId, s.disabled]))
      .toEqual([
        [fired[0]!.sId, false],
        [fired[1]!.sId, true],
      ])
    // The disabled shot is not counted.
    await expect(targetRow(page, 1).locator('td').nth(9)).toHaveText('1発')
    expect(await nextNotices(page, 0)).toEqual([])
  })
})

test('settings dialog: printing and data-link settings are checked, saved and take effect', async ({
  volara,
  page,
}) => {
  const printDir = mkdtempSync(join(tmpdir(), 'volara-e2e-printed-'))
  try {
    const control = await volara.launch('control', {
      env: { ...ENV, VOLARA_PRINT_DIR: printDir, VOLARA_PRINT_TICK_MS: '200' },
    })
    const configFile = join(control.programData, 'Volara', 'Volara Control', 'config.toml')
    const config = () => readFileSync(configFile, 'utf8')
    await expect(page.getByText('プロジェクトが読み込まれていません')).toBeVisible()
    await recordNotices(page)

    const openSettings = async () => {
      await page.getByRole('button', { name: 'メニュー' }).click()
      await page.getByRole('menuitem', { name: '設定' }).dispatchEvent('mousedown', { button: 0 })
    }
    await openSettings()
    const dialog = page.locator('.volara-modal', { hasText: 'データリンク' })
    await expect(dialog.getByRole('heading', { name: '印刷' })).toBeVisible()
    const apply = dialog.getByRole('button', { name: '適用' })
    await expect(apply).toBeDisabled()

    // The two printer buttons rest for 4 seconds after either is pressed; the test page is printed.
    const printerButtons = [
      dialog.getByRole('button', { name: '印刷設定(OS設定)' }),
      dialog.getByRole('button', { name: 'テスト印刷' }),
    ]
    await printerButtons[1]!.click()
    const pressed = Date.now()
    for (const b of printerButtons) await expect(b).toBeDisabled()
    for (const b of printerButtons) await expect(b).toBeEnabled({ timeout: 15_000 })
    expect(Date.now() - pressed).toBeGreaterThanOrEqual(3500)
    await expect.poll(() => readdirSync(printDir), { timeout: 30_000 }).toHaveLength(1)

    // The report type is applied only while it differs from the saved one.
    const reportType = dialog.locator('.volara-select')
    await choose(page, reportType, 'スコアレポート')
    await expect(apply).toBeEnabled()
    await choose(page, reportType, '自動印刷しない')
    await expect(apply).toBeDisabled()
    await choose(page, reportType, 'ショットログレポート')
    await apply.click()
    await expect(apply).toBeDisabled()
    await expect.poll(config).toMatch(/AutoPrintReportType = ["']ShotLogReport["']/)

    // Data link: a port outside 1–65535 or not a number cannot be applied.
    await dialog.locator('nav.side').getByRole('button', { name: 'データリンク' }).click()
    await expect(dialog.getByRole('heading', { name: 'SiusRank互換リンク' })).toBeVisible()
    const port = dialog.getByLabel('ポート番号')
    await expect(port).toHaveValue('4000')
    await expect(apply).toBeDisabled()
    const linkPort = await freePort()
    await nextNotices(page, 0)
    // The link takes a connection, and reports it and its end.
    const linkAccepts = async () => {
      await expect.poll(() => portAccepts(linkPort)).toBe(true)
      const notices = (await nextNotices(page, 2)).map((n) => n.replace(/\(接続元:127\.0\.0\.1:\d+\)$/, '(client)'))
      expect(notices.sort()).toEqual([
        'success: SiusRankが切断されました (client)',
        'success: SiusRankが接続されました (client)',
      ])
    }
    await dialog.getByRole('switch').click()
    for (const bad of ['0', '65536', '12.5', 'abc', '']) {
      await port.fill(bad)
      await expect(apply, `port "${bad}"`).toBeDisabled()
    }
    await port.fill(String(linkPort))
    await apply.click()
    await expect(apply).toBeDisabled()
    expect(await nextNotices(page)).toEqual(['success: SiusRank互換リンクを開始しました'])
    expect(config()).toMatch(/EnabledSiusRankLink = true/)
    expect(config()).toMatch(new RegExp(`SiusRankLinkPort = ${linkPort}\\b`))
    await linkAccepts()

    // Closing keeps an edit that was not applied.
    await port.fill('4001')
    await dialog.getByRole('button', { name: '閉じる' }).click()
    await expect(dialog).toBeHidden()
    await openSettings()
    await dialog.locator('nav.side').getByRole('button', { name: 'データリンク' }).click()
    await expect(port).toHaveValue('4001')

    // A port another program holds: the running link stops and the new one cannot start.
    const holder = createServer()
    await new Promise<void>((r) => holder.listen(0, '127.0.0.1', r))
    try {
      const busy = (holder.address() as AddressInfo).port
      await port.fill(String(busy))
      await apply.click()
      expect((await nextNotices(page, 2)).sort()).toEqual([
        'error: SiusRank互換リンクを開始できません 有効なポート番号が設定されているか確認してください',
        'success: SiusRank互換リンクを停止しました',
      ])
      await expect.poll(() => portAccepts(linkPort)).toBe(false)
      expect(config()).toMatch(new RegExp(`SiusRankLinkPort = ${busy}\\b`))
    } finally {
      holder.close()
    }
    await port.fill(String(linkPort))
    await apply.click()
    expect(await nextNotices(page)).toEqual(['success: SiusRank互換リンクを開始しました'])
    await linkAccepts()

    // Switched off, the link stops listening.
    await dialog.getByRole('switch').click()
    await apply.click()
    expect(await nextNotices(page)).toEqual(['success: SiusRank互換リンクを停止しました'])
    await expect.poll(() => portAccepts(linkPort)).toBe(false)
    expect(config()).toMatch(/EnabledSiusRankLink = false/)
  } finally {
    rmSync(printDir, { recursive: true, force: true })
  }
})

test('about dialog: version, computer and the open-source notices', async ({ volara, page }) => {
  await volara.launch('control', { env: ENV })
  await recordNotices(page)
  await page.getByRole('button', { name: 'メニュー' }).click()
  await page.getByRole('menuitem', { name: 'このアプリについて' }).dispatchEvent('mousedown', { button: 0 })
  const dialog = page.locator('.volara-modal', { hasText: 'このアプリについて' })
  const build = dialog.getByTestId('build-info')
  await expect(build.locator('div').first()).toHaveText(/^バージョン: 1\.6\.1\/build\.[0-9a-f]{7,}$/)
  await expect(build).toContainText(`ホスト名: ${hostname()}`)
  await expect(build.locator('div').nth(1)).toHaveText(/^OS: \S/)
  await expect(build.locator('div').nth(3)).toHaveText(/^CPU: \S/)
  // Only the build information can be selected and copied.
  expect(await build.evaluate((e) => getComputedStyle(e).userSelect)).toBe('text')
  expect(await dialog.getByText('ビルド・調査情報').evaluate((e) => getComputedStyle(e).userSelect)).toBe('none')

  // The check asked from here reports its failure (no release information can be fetched in the test).
  await dialog.getByRole('button', { name: '最新版の確認...' }).click()
  expect(await nextNotices(page)).toEqual([
    'error: 最新バージョンの情報を取得できません インターネット接続を確認してください',
  ])

  await dialog.getByRole('button', { name: 'オープンソースライセンス' }).click()
  const notices = JSON.parse(await page.evaluate(() => window.go.main!.App!.GetLicenseJson!())) as {
    Name: string
    URL: string
    Content: string
  }[]
  expect(notices.length).toBeGreaterThan(0)
  const names = dialog.locator('ul.names li')
  await expect(names).toHaveText(notices.map((n) => n.Name))
  const text = dialog.locator('.viewer textarea')
  for (const n of notices.slice(0, 2)) {
    await names.filter({ hasText: new RegExp(`^${escape(n.Name)}$`) }).click()
    await expect(dialog.locator('.viewer .notice-name')).toHaveText(n.Name)
    await expect(text).toHaveValue(n.Content)
    await expect(text).not.toBeEditable()
    await expect(text).toHaveAttribute('wrap', 'off')
    await expect(dialog.locator('.viewer a')).toHaveText(n.URL)
  }
  const other = notices[1]!
  // A second click on the chosen name deselects it.
  await names.filter({ hasText: new RegExp(`^${escape(other.Name)}$`) }).click()
  await expect(dialog.locator('.viewer')).toHaveCount(0)
})

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

test('a project named on the command line of a headless start is shown by the page opened afterwards', async ({
  volara,
  page,
}) => {
  const dir = mkdtempSync(join(tmpdir(), 'volara-e2e-headless-'))
  try {
    const project = join(dir, 'final.voctl')
    writeFileSync(project, '')
    // The project is made by one run of control ...
    const maker = await volara.launch('control', { env: ENV })
    await page.evaluate(async (path) => {
      const p = window.go.project!.ProjectApi!
      await p.OpenDatabaseFileByPath!(path)
      await p.SetProjectName!('県大会 本選')
      await p.AddEvent!('AP10D.json', 'AP60', 'エアピストル60発')
      await p.AddTargets!([3, 4, 7])
    }, project)
    await maker.stop()

    // ... and named on the command line of the next.
    const control = await volara.start('control', { args: [project], env: ENV })
    for (let visit = 0; visit < 2; visit++) {
      await volara.open(control, page)
      await expect(page.locator('.footer .path')).toHaveText(project)
      await expect(page.getByPlaceholder('(プロジェクト名なし)')).toHaveValue('県大会 本選')
      await page.getByRole('link', { name: '種目' }).click()
      await expect(page.locator('table.events')).toContainText('エアピストル60発')
      await page.getByRole('link', { name: '標的コントロール' }).click()
      await expect(page.locator('tr[data-target]')).toHaveCount(3)
      await expect(page.locator('tr[data-target] td.number')).toHaveText([/3/, /4/, /7/])
      await expect(page.getByRole('button', { name: 'ブローカー未接続' })).toBeVisible()
    }
    // Without a broker the detail pages say what is missing instead of offering controls.
    const dialog = await openDetail(page, 4)
    const pages: [string, string][] = [
      ['射座構成', 'ブローカーに接続されていません'],
      ['種目', 'ブローカーに接続されていません'],
      ['コントロール', '標的がネットワーク上に存在しません'],
      ['ショット', '標的がネットワーク上に存在しません'],
      ['印刷', '標的がネットワーク上に存在しません'],
      ['ログ', '標的がネットワーク上に存在しません'],
    ]
    for (const [name, text] of pages) {
      await dialog.locator('nav.side').getByRole('button', { name, exact: true }).click()
      await expect(dialog.locator('.unavailable'), name).toHaveText(text)
    }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
})
