// The control program's project, event, start-list and shot-log screens, driven in Chromium against the real
// `control --headless`; what they store is read back from the project file with sqlite3.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { test, expect, type Volara } from './fixtures'

function sql(db: string, query: string): string {
  // The program may be writing at that moment: wait for its lock rather than fail.
  return execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', '-separator', '|', db, query], {
    encoding: 'utf8',
  }).trim()
}

function setting(db: string, key: string): string {
  return sql(db, `SELECT VALUE FROM CONFIGS WHERE KEY = '${key}';`)
}

function notice(page: Page, text: string): Locator {
  return page.locator('.volara-notifications .notice', { hasText: text })
}

async function expectNotice(page: Page, text: string, type: 'error' | 'warn' | 'success'): Promise<void> {
  await expect(notice(page, text).first()).toHaveAttribute('data-type', type)
}

// No release check leaves the machine.
const ENV = { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' }

// A home folder of its own, which the in-page file chooser opens first.
let home = ''
test.beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'volara-e2e-home-'))
})
test.afterEach(() => rmSync(home, { recursive: true, force: true }))

// Starts control and opens a new, empty project file in it.
async function launchWithProject(volara: Volara, page: Page): Promise<string> {
  const db = join(home, 'range.voctl')
  writeFileSync(db, '')
  await volara.launch('control', { env: { HOME: home, ...ENV } })
  await page.evaluate((path) => window.go.project!.ProjectApi!.OpenDatabaseFileByPath!(path), db)
  await expect(page.locator('.footer .path')).toHaveText(db)
  return db
}

test('a project made in the in-page dialog gets its name and broker settings', async ({ volara, page }) => {
  await volara.launch('control', { env: { HOME: home, ...ENV } })
  await expect(page.getByText('プロジェクトが読み込まれていません')).toBeVisible()

  await page.getByRole('button', { name: 'メニュー' }).click()
  await page.getByRole('menuitem', { name: '新しいプロジェクト' }).dispatchEvent('mousedown')
  const chooser = page.locator('.volara-path-chooser')
  await chooser.getByLabel('ファイル名').fill('match')
  await chooser.getByRole('button', { name: '保存' }).click()
  const db = join(home, 'match.voctl')
  await expect(page.locator('.footer .path')).toHaveText(db)

  // General page: the name is applied only while it differs, and only within 200 characters.
  await expect(page.getByRole('heading', { name: '全般' })).toBeVisible()
  const name = page.getByPlaceholder('(プロジェクト名なし)')
  const applyName = page.locator('.project-page').getByRole('button', { name: '適用' })
  await expect(applyName).toBeDisabled()
  await name.fill('x'.repeat(201))
  await applyName.click()
  await expectNotice(page, 'プロジェクト名は200文字以内で入力してください', 'error')
  expect(setting(db, 'PROJECT_NAME')).toBe('')
  await name.fill('県大会 2026')
  await applyName.click()
  await expect(applyName).toBeDisabled()
  expect(setting(db, 'PROJECT_NAME')).toBe('県大会 2026')

  // Network page: values before anything is read are the project's defaults.
  await page.getByRole('link', { name: 'ネットワーク' }).click()
  await expect(page.getByRole('heading', { name: 'ブローカー接続設定' })).toBeVisible()
  const form = page.locator('.project-page')
  const host = form.getByLabel('ホスト')
  const port = form.getByLabel('ポート番号')
  const apply = form.getByRole('button', { name: '適用' })
  await expect(port).toHaveValue('9883')
  await expect(apply).toBeDisabled()

  const refusals: [string, string, string][] = [
    ['broker 1', '9883', 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'],
    ['broker\\1', '9883', 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'],
    ['h'.repeat(201), '9883', 'ホストは200文字以内で入力してください'],
    ['broker.local', '0', 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['broker.local', '65536', 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['broker.local', 'abc', 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['broker.local', '', 'ポート番号は1から65535の範囲の整数値で入力してください'],
  ]
  for (const [h, p, message] of refusals) {
    await host.fill(h)
    await port.fill(p)
    await apply.click()
    await expectNotice(page, message, 'error')
  }
  // Nothing reached the project while a check failed.
  expect(setting(db, 'MQTT_HOST')).toBe('')
  expect(setting(db, 'MQTT_PORT')).toBe('9883')

  await host.fill('broker-1.range.local')
  await port.fill('1883')
  await form.getByLabel('ユーザ名').fill('officer')
  await form.getByLabel('パスワード').fill('s3cret')
  await form.getByLabel('CA証明書ファイルパス').fill('certs/ca.pem')
  await form.locator('.volara-select').click()
  await page.getByText('mqtts://', { exact: true }).click()
  await apply.click()
  const keys = ['MQTT_PROTOCOL', 'MQTT_HOST', 'MQTT_PORT', 'MQTT_USER', 'MQTT_CA_FILE_PATH']
  await expect
    .poll(() => keys.map((k) => setting(db, k)).join(' '))
    .toBe('mqtts broker-1.range.local 1883 officer certs/ca.pem')
  await expect(apply).toBeDisabled()
  // The password is kept encrypted, and read back in the clear.
  expect(setting(db, 'MQTT_PASSWORD')).not.toContain('s3cret')
  await page.getByRole('link', { name: '全般' }).click()
  await expect(name).toHaveValue('県大会 2026')
  await page.getByRole('link', { name: 'ネットワーク' }).click()
  await expect(form.getByLabel('パスワード')).toHaveValue('s3cret')
  await expect(form.getByLabel('ポート番号')).toHaveValue('1883')
})

test('events are added from a template and refused with a used or malformed code', async ({ volara, page }) => {
  const db = await launchWithProject(volara, page)
  await page.getByRole('link', { name: '種目' }).click()
  await expect(page.getByRole('heading', { name: '種目一覧' })).toBeVisible()
  await expect(page.getByText('種目を選択して概要を表示')).toBeVisible()

  const dialog = page.locator('.volara-modal', { hasText: '種目の追加' })
  const code = dialog.getByLabel('種目コード')
  const name = dialog.getByLabel('種目名')
  const add = dialog.getByRole('button', { name: '追加' })

  await page.getByRole('cell', { name: '＋種目の追加' }).click()
  await expect(add).toBeDisabled()
  await dialog.getByText('10mエアピストル 10発(小数)').click()
  await expect(dialog.getByText('選択中')).toBeVisible()
  await expect(dialog.getByText('ピストル標的(10m)')).toBeVisible()
  await expect(dialog.getByText('10.3点以上')).toBeVisible()
  await code.fill('AP10')
  await name.fill('エアピストル10発')
  await add.click()
  await expect(dialog).toBeHidden()
  const events = page.locator('table.events')
  await expect(events.getByText('エアピストル10発')).toBeVisible()
  expect(sql(db, "SELECT CODE, NAME, json_extract(CONFIG, '$.targetType') FROM EVENTS;")).toBe(
    'AP10|エアピストル10発|BP',
  )

  // Each refusal keeps the dialog open with what was typed.
  await page.getByRole('cell', { name: '＋種目の追加' }).click()
  await dialog.getByText('10mエアピストル 10発(小数)').click()
  const refusals: [string, string][] = [
    ['AP10', 'すでに使用されている種目コードです'],
    ['種'.repeat(21), '種目コードは20文字以内で入力してください'],
    ['AP 10', '種目コードは半角英数字・ハイフン・アンダーバーで入力してください'],
  ]
  for (const [c, message] of refusals) {
    await code.fill(c)
    await name.fill('別の種目')
    await add.click()
    await expectNotice(page, message, 'error')
    await expect(dialog).toBeVisible()
  }
  await dialog.getByRole('button', { name: '閉じる' }).click()
  expect(sql(db, 'SELECT COUNT(*) FROM EVENTS;')).toBe('1')

  // Closing cleared the inputs.
  await page.getByRole('cell', { name: '＋種目の追加' }).click()
  await expect(code).toHaveValue('')
  await expect(dialog.getByText('選択中')).toHaveCount(0)
  await dialog.getByRole('button', { name: '閉じる' }).click()

  // Selecting shows the summary; a second click hides it again. Deleting asks first.
  await events.getByText('AP10').click()
  await expect(page.locator('.summary').getByText('小数値')).toBeVisible()
  await events.getByText('AP10').click()
  await expect(page.getByText('種目を選択して概要を表示')).toBeVisible()
  await events.getByRole('button', { name: 'AP10を削除' }).click()
  const confirm = page.locator('.volara-message-dialog', { hasText: '種目を削除してもよろしいですか?' })
  await expect(confirm.locator('b')).toHaveText('AP10')
  await confirm.getByRole('button', { name: '削除' }).click()
  await expect(events.getByText('AP10')).toHaveCount(0)
  expect(sql(db, 'SELECT COUNT(*) FROM EVENTS;')).toBe('0')
})

// Rows of the start-list grid in the order shown (the page never sorts them by itself).
function gridRow(page: Page, index: number): Locator {
  return page.locator(`.ag-row[row-index="${index}"]`)
}

async function editRow(page: Page, index: number, values: Record<string, string>): Promise<void> {
  const row = gridRow(page, index)
  await row.locator('[col-id="shooterNation"]').dblclick()
  for (const [col, value] of Object.entries(values)) await row.locator(`[col-id="${col}"] input`).fill(value)
  await row.locator(`[col-id="${Object.keys(values)[0]}"] input`).press('Enter')
}

function startList(db: string): string {
  return sql(
    db,
    'SELECT RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, SHOOTER_NAME, SHOOTER_NATION FROM START_NUMBERS ORDER BY RELAY, TARGET_NUMBER;',
  )
}

test('the start-list grid adds, updates and refuses rows', async ({ volara, page }) => {
  const db = await launchWithProject(volara, page)
  await page.getByRole('link', { name: 'スタートリスト' }).click()
  const rows = page.locator('.ag-row')
  await expect(rows).toHaveCount(1)
  await expect(gridRow(page, 0)).toHaveCSS('background-color', 'rgb(0, 100, 0)')

  // The blank row becomes a stored row, and a new blank row appears under it.
  await editRow(page, 0, { relay: '1', tNum: '3', startNum: '101', shooterName: '山田 太郎', shooterNation: '東京' })
  await expect(rows).toHaveCount(2)
  await expect.poll(() => startList(db)).toBe('1|3|101|||山田 太郎|東京')

  // Half a key is kept in the grid only, drawn red, and no blank row is offered meanwhile.
  await editRow(page, 1, { tNum: '4' })
  await expect(gridRow(page, 1)).toHaveCSS('background-color', 'rgb(100, 0, 0)')
  await expect(rows).toHaveCount(2)
  // Completing it adds it; a start number that another row has brings that shooter along.
  await editRow(page, 1, { relay: '2', startNum: '101' })
  await expect(rows).toHaveCount(3)
  await expect(gridRow(page, 1).locator('[col-id="shooterName"]')).toHaveText('山田 太郎')
  await expect.poll(() => startList(db)).toBe('1|3|101|||山田 太郎|東京\n2|4|101|||山田 太郎|東京')

  // A changed target number updates the row by its old key.
  await editRow(page, 1, { tNum: '5', shooterName: '佐藤 花子', shooterNation: '大阪' })
  await expect.poll(() => startList(db)).toBe('1|3|101|||山田 太郎|東京\n2|5|101|||佐藤 花子|大阪')

  // Another row's key puts the row back as it was.
  await editRow(page, 1, { relay: '1', tNum: '3' })
  await expectNotice(page, '射群および標的番号が同じ行を作成することはできません', 'error')
  await expect(gridRow(page, 1).locator('[col-id="relay"]')).toHaveText('2')
  await expect(gridRow(page, 1).locator('[col-id="tNum"]')).toHaveText('5')

  // A value against its column's rule keeps the old value; 0 as start number is none, shown blank.
  await editRow(page, 0, { tNum: '1000' })
  await expectNotice(page, '標的番号は1から999の範囲の整数値で入力してください', 'error')
  await editRow(page, 0, { lName: 'ABCD' })
  await expectNotice(page, '射座名は3文字以内の半角英数字で入力してください', 'error')
  await editRow(page, 0, { startNum: '0', lName: 'A' })
  await expect(gridRow(page, 0).locator('[col-id="startNum"]')).toHaveText('')
  await expect.poll(() => startList(db)).toBe('1|3|0||A|山田 太郎|東京\n2|5|101|||佐藤 花子|大阪')

  // Deleting asks first and names how many rows go, since a clicked cell selects its row too.
  const ask = page.locator('.volara-message-dialog')
  await gridRow(page, 0).locator('[col-id="relay"]').click()
  await gridRow(page, 1)
    .locator('[col-id="relay"]')
    .click({ modifiers: ['Control'] })
  await page.getByRole('button', { name: '行消去' }).click()
  await expect(ask).toContainText('選択された2行を消去してもよろしいですか?')
  await ask.getByRole('button', { name: 'キャンセル' }).click()
  await expect(ask).toBeHidden()
  await expect(rows).toHaveCount(3)
  expect(startList(db)).toBe('1|3|0||A|山田 太郎|東京\n2|5|101|||佐藤 花子|大阪')

  await gridRow(page, 0).locator('[col-id="relay"]').click()
  await page.getByRole('button', { name: '行消去' }).click()
  await expect(ask).toContainText('選択された1行を消去してもよろしいですか?')
  await ask.getByRole('button', { name: '消去', exact: true }).click()
  await expect.poll(() => startList(db)).toBe('2|5|101|||佐藤 花子|大阪')
  await expect(rows).toHaveCount(2)
})

test('start-list headings show whole, and the footer draws its icon without an emoji font', async ({
  volara,
  page,
}) => {
  await launchWithProject(volara, page)
  await expect(page.locator('.footer svg.volara-icon[data-icon="database"]')).toBeVisible()
  await expect(page.locator('.footer')).not.toContainText('🛢')

  await page.getByRole('link', { name: 'スタートリスト' }).click()
  const headings = page.locator('.ag-header-cell-text')
  await expect(headings.filter({ hasText: 'スタート番号' })).toBeVisible()
  const cut = await headings.evaluateAll((els) =>
    els
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      .map((el) => el.textContent),
  )
  expect(cut).toEqual([])
})

test('a CSV file chosen in the in-page chooser fills the start list', async ({ volara, page }) => {
  const db = await launchWithProject(volara, page)
  writeFileSync(
    join(home, 'startlist.csv'),
    '\ufeffRelay,TargetNumber,StartNumber,ShooterName,ShooterNation\n' +
      '1,1,1001,"Doe, Jane",USA\n' +
      '1,2,1002,山田 太郎,JPN\n' +
      '1,1000,1003,Out Of Range,X\n',
  )
  mkdirSync(join(home, 'older lists'))
  await page.getByRole('link', { name: 'スタートリスト' }).click()
  await expect(page.locator('.ag-row')).toHaveCount(1)

  await page.getByRole('button', { name: 'インポート', exact: true }).click()
  const chooser = page.locator('.volara-path-chooser')
  // The kit's own icons, which need no emoji font.
  await expect(chooser.getByRole('option', { name: 'older lists' }).locator('svg[data-icon="folder"]')).toBeVisible()
  await expect(chooser.getByRole('option', { name: 'startlist.csv' }).locator('svg[data-icon="file"]')).toBeVisible()
  await chooser.getByRole('option', { name: 'startlist.csv' }).click()
  await chooser.getByRole('button', { name: '開く' }).click()

  await expectNotice(page, '標的番号が1～999の範囲ではないため、3行目をインポートできません', 'warn')
  await expect(page.locator('.ag-row')).toHaveCount(3)
  await expect(page.locator('.ag-row').getByText('Doe, Jane')).toBeVisible()
  expect(startList(db)).toBe('1|1|1001|||Doe, Jane|USA\n1|2|1002|||山田 太郎|JPN')
})

test('the shot log lists stored shots and the SIUS Rank dialog starts from its initial choices', async ({
  volara,
  page,
}) => {
  const db = await launchWithProject(volara, page)
  const shot = (sId: string, change: Record<string, unknown>) => ({
    tNum: 7,
    sId,
    cScore: 1040,
    oScore: 1040,
    x: -125,
    y: 340,
    mode: 'R',
    targetType: 'Rifle_10m',
    timestamp: '2026-05-18T10:21:07.0513+09:00',
    disabled: false,
    innerTen: true,
    illegal: false,
    noCoordinate: false,
    manual: false,
    extra: false,
    mShotNum: 1,
    sShotNum: 0,
    mShotCount: 1,
    sShotCount: 0,
    ...change,
  })
  await page.evaluate(
    async ([shots]) => {
      await window.go.project!.ProjectApi!.AddShotLog!(shots)
      await window.go.project!.ProjectApi!.AddEvent!('AP10D.json', 'AP10D', '10m AP')
    },
    [
      [
        shot('01SHOTMATCH0000000000000001', {}),
        shot('01SHOTSIGHT0000000000000002', {
          mode: 'S',
          cScore: 950,
          innerTen: false,
          disabled: true,
          noCoordinate: true,
          timestamp: '2026-05-18T10:20:00+09:00',
        }),
      ],
    ] as const,
  )

  await page.getByRole('link', { name: 'ショットログ' }).click()
  const match = page.locator('.ag-row', { hasText: '01SHOTMATCH0000000000000001' })
  await expect(match.locator('.mode-badge')).toHaveText('本射')
  await expect(match.locator('[col-id="cScore"]')).toHaveText('10.4')
  await expect(match.locator('[col-id="x"]')).toHaveText('-125,')
  await expect(match.locator('[col-id="innerTen"]')).toHaveText('X')
  await expect(match.locator('[col-id="targetType"]')).toHaveText('Rifle(10m)')
  const sighting = page.locator('.ag-row', { hasText: '01SHOTSIGHT0000000000000002' })
  await expect(sighting.locator('.mode-badge')).toHaveText('試射')
  await expect(sighting.locator('[col-id="x"]')).toHaveText('')
  await expect(sighting).toHaveCSS('color', 'rgb(198, 40, 40)')
  expect(sql(db, 'SELECT COUNT(*) FROM RECEIVED_SHOTS;')).toBe('2')

  await page.getByRole('link', { name: 'スタートリスト' }).click()
  await page.getByRole('button', { name: 'SiusRankファイルから インポート' }).click()
  const dialog = page.locator('.volara-message-dialog', { hasText: 'SiusRankファイルからインポート' })
  await expect(dialog.getByText('Windows以外のOSのため、srklファイルのみ読み込めます。')).toBeVisible()
  await expect(dialog.getByText('ファイルを選択してください...')).toBeVisible()
  await expect(dialog.getByRole('button', { name: 'インポート' })).toBeDisabled()
  // Choosing an event writes its code into the relay prefix, which stays editable.
  await dialog.locator('.volara-select').nth(1).click()
  await page.getByText('AP10D', { exact: true }).click()
  await expect(dialog.getByLabel('射群接頭辞')).toHaveValue('AP10D')
  await dialog.getByLabel('射群接頭辞').fill('予選')
  await dialog.getByRole('button', { name: '閉じる' }).click()
  await expect(dialog).toBeHidden()
})
