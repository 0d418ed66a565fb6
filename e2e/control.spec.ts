// The range officer's screen against a real range: our broker, two real lanes fed by target simulators and
// `control --headless` with a project file on disk.
import { readdirSync } from 'node:fs'
import { test, expect } from './fixtures'
import {
  addTargetsAndConnect,
  laneShots,
  sql,
  startControl,
  startLane,
  targetRow,
  type ControlRange,
  type SimLane,
} from './control_range'

const row = targetRow

// A one-series 10 m pistol event of the range officer's.
function pistolEvent(eCd: string, shots: number) {
  return {
    eCd,
    eventName: eCd,
    config: {
      stages: [{ id: '1', name: '本射' }],
      serieses: [{ id: '1', shots, stageId: '1' }],
      targetType: 'BP',
      acc: 'DECIMAL',
      innerTenScore: 1030,
      trajectory: false,
    },
  }
}
const prepare = addTargetsAndConnect

test.describe('control with a live range', () => {
  test.describe.configure({ timeout: 120_000 })

  let range: ControlRange
  let lanes: SimLane[]

  test.beforeEach(async ({ volara, page }) => {
    range = await startControl(volara, page)
    await prepare(page, '1-2')
    lanes = [await startLane(volara, range.brokerPort, 1), await startLane(volara, range.brokerPort, 2)]
  })

  test('the table follows the lanes and forgets a silent one after 3 s', async ({ page }) => {
    for (const lane of lanes) {
      await expect(row(page, lane.tNum).getByText('10mP')).toBeVisible({ timeout: 5000 })
      const after = Date.now() - lane.startedAt
      console.log(`lane ${lane.tNum} in the table ${after} ms after it printed its address`)
      // The lane reports once a second once it has reached the broker; the table shows its first report.
      expect(after).toBeLessThan(4000)
    }
    await expect(row(page, 1).locator('.badge.red')).toHaveCount(0)
    const stopped = Date.now()
    const stopping = lanes[1]!.lane.stop()
    await expect(row(page, 2).locator('.badge.red')).toBeVisible({ timeout: 8000 })
    const gone = Date.now() - stopped
    await stopping
    console.log(`silent lane dropped ${gone} ms after it was told to stop`)
    // Its last report came at most a second before the stop, and it is kept for 3 s after that.
    expect(gone).toBeGreaterThan(2000)
    await expect(row(page, 2).getByText('10mP')).toHaveCount(0)
    await expect(row(page, 1).getByText('10mP')).toBeVisible()

    // The reset confirmation names the lane that is no longer on the network.
    await page.getByRole('button', { name: '標的をすべて選択', exact: true }).click()
    await page.getByRole('button', { name: 'リセット' }).click()
    const dialog = page.getByRole('dialog')
    await expect(dialog).toContainText('選択された標的: 1, 2')
    await expect(dialog.locator('[data-warning]')).toHaveText(['一部の標的がネットワーク上に存在しません。'])
    await page.getByRole('button', { name: 'キャンセル' }).click()
  })

  test("the match clock: started for the ticked lanes with their event's lengths, each lane counts it and the table shows it; pause, resume and stop", async ({
    page,
  }) => {
    for (const t of [1, 2]) await expect(row(page, t).getByText('10mP')).toBeVisible({ timeout: 5000 })
    // Both lanes shoot the project's 60-shot event, made from its template.
    await page.evaluate(async () => {
      await window.go.project!.ProjectApi!.AddEvent!('AP60M.json', 'AP60M', '10m AP 60')
      const event = await window.go.project!.ProjectApi!.GetEvent!('AP60M')
      for (const t of [1, 2]) await window.go.mqtt!.MqttApi!.ChangeEvent!(t, event)
    })
    for (const t of [1, 2]) await expect(row(page, t)).toContainText('AP60M', { timeout: 10_000 })
    await page.getByRole('button', { name: '標的をすべて選択', exact: true }).click()
    await page.getByTestId('clock-button').click()
    const dialog = page.getByTestId('clock-dialog')
    await expect(dialog).toContainText('選択された標的: 1, 2')
    const minutes = dialog.getByLabel('時間(分)')
    await expect(minutes).toHaveValue('15')
    await dialog.getByTestId('clock-start').click() // 準備・試射, 15 minutes
    const clocks = [1, 2].map((t) => row(page, t).getByTestId('match-clock'))
    for (const clock of clocks) {
      await expect(clock).toContainText('準備・試射', { timeout: 8000 })
      await expect(clock.getByTestId('clock-time')).toHaveText(/^1[45]:\d\d$/)
      await expect(clock).toHaveAttribute('data-level', 'normal')
    }
    await page.getByTestId('clock-button').click()
    await page.getByTestId('clock-pause').click()
    for (const clock of clocks) await expect(clock).toHaveAttribute('data-level', 'paused', { timeout: 8000 })
    const held = await clocks[0]!.getByTestId('clock-time').textContent()
    await page.getByTestId('clock-button').click()
    await page.getByTestId('clock-resume').click()
    for (const clock of clocks) await expect(clock).toHaveAttribute('data-level', 'normal', { timeout: 8000 })
    expect(held).toMatch(/^1[45]:\d\d$/)

    // The match period: its length comes from the event's template, 75 minutes for 60 shots.
    await page.getByTestId('clock-button').click()
    await dialog.locator('.n-base-selection').click()
    await page.locator('.n-base-select-option', { hasText: '本射' }).click()
    await expect(minutes).toHaveValue('75')
    await dialog.getByTestId('clock-start').click()
    for (const clock of clocks) {
      await expect(clock).toContainText('本射', { timeout: 8000 })
      await expect(clock.getByTestId('clock-time')).toHaveText(/^1:1[45]:\d\d$/)
    }
    await page.getByTestId('clock-button').click()
    await page.getByTestId('clock-stop').click()
    for (const clock of clocks) await expect(clock).toHaveCount(0, { timeout: 8000 })
  })

  test('a shot is stored, listed in the detail dialog and disabled on the lane from there', async ({ page }) => {
    await expect(row(page, 1).getByText('10mP')).toBeVisible({ timeout: 5000 })
    lanes[0]!.send('shot 120 -340 10.4')
    await expect
      .poll(() => sql(range.project, 'SELECT TARGET_NUMBER, C_SCORE FROM RECEIVED_SHOTS'), { timeout: 10_000 })
      .toEqual(['1|1000'])
    const [sId] = sql(range.project, 'SELECT SHOT_ID FROM RECEIVED_SHOTS')

    await row(page, 1).dblclick()
    await expect(page.getByText('標的の詳細: 1')).toBeVisible()
    await page.getByRole('button', { name: 'ショット', exact: true }).first().click()
    const shotRow = page.locator(`tr[data-shot="${sId}"]`)
    await expect(shotRow.locator('td').nth(1)).toHaveText('10') // whole rings while no event is set
    await shotRow.click()
    await page.getByRole('button', { name: '有効弾/無効弾切替' }).click()
    await page.getByRole('button', { name: '無効にする' }).click()
    await expect.poll(async () => (await laneShots(page, 1)).map((s) => [s.sId, s.disabled])).toEqual([[sId, true]])
    await expect(shotRow).toHaveClass(/disabled/)
    await expect.poll(() => sql(range.project, 'SELECT DISABLED FROM RECEIVED_SHOTS')).toEqual(['1'])
  })

  test('reset and event dialogs warn and refuse; a lane moves to an empty one', async ({ page }) => {
    for (const t of [1, 2]) await expect(row(page, t).getByText('10mP')).toBeVisible({ timeout: 5000 })
    // Lane 1 shoots for a shooter of the start list's relay 2, in an event of the range officer's.
    await page.evaluate(
      async (event) => {
        await window.go.mqtt!.MqttApi!.ChangeLaneConfigOfRelay!(1, 'East 1', 1101, 'Aiko Sato', 'JPN', '2')
        await window.go.mqtt!.MqttApi!.ChangeEvent!(1, event)
      },
      pistolEvent('MOVE', 10),
    )
    await expect(row(page, 1)).toContainText('MOVE', { timeout: 10_000 })
    for (const s of ['shot 0 0 10.9', 'shot 120 -80 9.5', 'shot -60 40 10.1']) lanes[0]!.send(s)
    await expect(row(page, 1)).toContainText('3発', { timeout: 10_000 })

    // No selection: refused with a message.
    await page.getByRole('button', { name: 'リセット' }).click()
    await expect(page.getByText('標的が選択されていません')).toBeVisible()

    // Tick 1 by pressing its number; the event dialog refuses a target with shots.
    await row(page, 1).locator('td.number').dispatchEvent('mousedown', { button: 0 })
    await page.mouse.up()
    await page.evaluate(() => window.go.project!.ProjectApi!.AddEvent!('AP10D.json', 'AP10D', '10m AP'))
    await page.getByRole('button', { name: '種目設定' }).click()
    const dialog = page.getByRole('dialog')
    await expect(dialog).toContainText('選択された標的: 1')
    await expect(dialog.locator('[data-warning]')).toHaveCount(0)
    await expect(page.getByRole('button', { name: '適用' })).toBeDisabled()
    await dialog.locator('.n-base-selection').click()
    await page.locator('.n-base-select-option', { hasText: 'AP10D' }).click()
    await page.getByRole('button', { name: '適用' }).click()
    await expect(
      page.getByText('すでにショットデータが記録されている標的があります 先にデータリセットを実行してください'),
    ).toBeVisible()
    await expect(row(page, 1)).not.toContainText('AP10D')

    // A move onto a lane with shots is refused; onto the empty lane it copies the shot.
    await row(page, 1).dblclick()
    await page.getByRole('button', { name: 'コントロール' }).click()
    await page.getByLabel('移動先の標的番号').fill('1')
    await page.getByRole('button', { name: '射座移動' }).click()
    await expect(page.getByText('移動元と移動先が同じ標的番号です')).toBeVisible()
    await row(page, 1).dblclick()
    await page.getByLabel('移動先の標的番号').fill('2')
    await page.getByRole('button', { name: '射座移動' }).click()
    // Told only once the destination holds every moved shot: its lane configuration and event came first.
    await expect(page.getByText('射座移動処理を実行しました')).toBeVisible({ timeout: 15_000 })
    const moved = (await laneShots(page, 1)).map((s) => s.sId).sort()
    expect(moved).toHaveLength(3)
    expect((await laneShots(page, 2)).map((s) => s.sId).sort()).toEqual(moved)
    for (const text of ['MOVE', '1101', 'Aiko Sato', '3発'])
      await expect(row(page, 2)).toContainText(text, { timeout: 10_000 })
    // The shooter stays in its relay on the new lane, as the lane publishes it.
    const relayOf = async (t: number) =>
      page.evaluate(
        async (n) =>
          (await window.go.recorder!.RecorderApi!.GetRangeState!()).lanes.find(
            (l: { tNum: number; targetInfo: { relay: string } }) => l.tNum === n,
          )?.targetInfo.relay,
        t,
      )
    await expect.poll(() => relayOf(2), { timeout: 10_000 }).toBe('2')
    await expect.poll(() => sql(range.project, 'SELECT SHOT_ID FROM RECEIVED_SHOTS ORDER BY SHOT_ID')).toEqual(moved)

    // Reset of target 1 with the lane configuration kept: its shots are gone from the lane.
    await page.getByRole('button', { name: 'リセット' }).click()
    await expect(page.getByRole('dialog')).toContainText('選択された標的のデータをリセットしてもよろしいですか?')
    await page.getByRole('button', { name: 'リセット', exact: true }).last().click()
    await expect.poll(async () => (await laneShots(page, 1)).length, { timeout: 10_000 }).toBe(0)
  })

  test('a finished competition prints once by itself', async ({ page }) => {
    await expect(row(page, 1).getByText('10mP')).toBeVisible({ timeout: 5000 })
    await page.evaluate(
      async (event) => {
        await window.go.config!.ConfigApi!.SetPrintConfig!({ autoPrintReportType: 'ScoreReport' })
        await window.go.mqtt!.MqttApi!.ChangeEvent!(1, event)
        await window.go.mqtt!.MqttApi!.ChangeTargetMode!(1, 'R')
      },
      pistolEvent('ONE', 2),
    )
    await expect(row(page, 1)).toContainText('ONE', { timeout: 10_000 })
    await expect(row(page, 1).getByText('本射', { exact: true })).toBeVisible({ timeout: 10_000 })
    lanes[0]!.send('shot 10 10 10.5')
    await expect(row(page, 1).locator('td').nth(10)).toHaveText('1発', { timeout: 10_000 })
    lanes[0]!.send('shot 20 20 10.1')
    await expect.poll(() => readdirSync(range.printDir).length, { timeout: 20_000 }).toBe(1)
    await expect(page.getByText('印刷ジョブを送信しました')).toBeVisible()
  })
})

test('leaving asks first: "いいえ" keeps the program, "はい" ends it', async ({ volara, page }) => {
  const control = await volara.launch('control', { env: { VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' } })
  await expect(page.getByText('プロジェクトが読み込まれていません')).toBeVisible()
  const exited = new Promise<number | null>((r) => control.process.once('exit', (code) => r(code)))
  for (const answer of ['いいえ', 'はい']) {
    await page.getByRole('button', { name: 'メニュー' }).click()
    await page.getByRole('menuitem', { name: '終了' }).dispatchEvent('mousedown', { button: 0 })
    await expect(page.getByText('アプリケーションを終了してもよろしいですか?')).toBeVisible()
    await page.getByRole('button', { name: answer }).click()
    await expect(page.getByText('アプリケーションを終了してもよろしいですか?')).toBeHidden()
  }
  expect(await exited).toBe(0)
})
