// A final run from control on a real range: our broker, eight real lanes beside target simulators, control with
// its final screen, the view switched to the final's board in its settings, and the results website's final
// page. The finalists are read from the live ranking of a short qualification; the final is shot to the medal
// shot: a tie at the first elimination is shot off, every elimination is confirmed on the screen, and the
// record is read back from the project file and the printed report. Every shot is a command to a simulator,
// so the run is the same each time.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, test } from './fixtures'
import { addTargetsAndConnect, sql, startControl, startLane, targetRow, type SimLane } from './control_range'
import { printedPdfs, startResults } from './system_range'

interface Board {
  status: string
  standing: { shot: number }
  call: { kind: string; afterShot: number; tNums: number[] | null }
}

function board(page: Page): Promise<Board> {
  return page.evaluate(async () => (await window.go.finals!.FinalApi!.GetFinal!()) as Board)
}

const QUALIFICATION = {
  eCd: 'APQ',
  eventName: '10mエアピストル 予選',
  config: {
    stages: [{ id: 'm', name: '本射' }],
    serieses: [{ id: 'S1', shots: 2, stageId: 'm' }],
    targetType: 'BP',
    acc: 'DECIMAL',
    innerTenScore: 1030,
    trajectory: false,
  },
}

// Qualification: lane t scores 9.t, so lane 8 qualifies first and lane 1 last.
// Final: lane t scores 10.9 - t/10 with every shot, so the order is 1, 2, ..., 8 throughout; lane 7's 12th
// shot is a 9.0, which puts it level with lane 8 at the first elimination.
function score(t: number, k: number): string {
  if (t === 7 && k === 12) return '9.0'
  return (10.9 - t / 10).toFixed(1)
}

test('a final of eight lanes runs from the qualification ranking to the medal shot, live on view and the results website', async ({
  volara,
  page,
  context,
}) => {
  test.setTimeout(300_000)
  const range = await startControl(volara, page)
  await addTargetsAndConnect(page, '1-8')
  const lanes: SimLane[] = []
  for (let t = 1; t <= 8; t++) lanes.push(await startLane(volara, range.brokerPort, t))
  for (const lane of lanes) await expect(targetRow(page, lane.tNum).getByText('10mP')).toBeVisible({ timeout: 20_000 })

  // The view is switched to the final's board on its settings screen.
  const viewData = mkdtempSync(join(tmpdir(), 'volara-e2e-final-view-'))
  const viewFolder = join(viewData, 'Volara', 'Volara View')
  mkdirSync(viewFolder, { recursive: true })
  writeFileSync(
    join(viewFolder, 'config.toml'),
    [
      '[Connection]',
      'AutoConnectToBroker = true',
      '[View]',
      "ViewTargets = '1-8'",
      '[Broker]',
      "Protocol = 'mqtt'",
      "Host = '127.0.0.1'",
      `Port = ${range.brokerPort}`,
      '',
    ].join('\n'),
  )
  const view = await volara.start('view', { programData: viewData })
  const viewPage = await context.newPage()
  await volara.open(view, viewPage)
  await expect(viewPage.getByTestId('final-board')).toHaveCount(0)
  await viewPage.locator('a[aria-label="設定"]').click()
  const settings = viewPage.locator('[data-section="view"]')
  await viewPage.getByTestId('final-board-switch').locator('.n-switch').click()
  await settings.getByRole('button', { name: '適用' }).click()
  await expect(settings.getByRole('button', { name: '適用' })).toBeDisabled()
  await viewPage.locator('a[aria-label="戻る"]').click()
  await expect(viewPage.getByText('決勝は実施されていません')).toBeVisible()

  const results = await startResults(volara, range.brokerPort)
  const resultsPage = await context.newPage()
  await resultsPage.setViewportSize({ width: 390, height: 844 })
  await resultsPage.goto(`${results.url}final`)
  await expect(resultsPage.getByText('決勝は実施されていません')).toBeVisible()

  // A short qualification: each shooter fires one decimal shot.
  await page.evaluate(async (event) => {
    const m = window.go.mqtt!.MqttApi!
    for (let t = 1; t <= 8; t++) {
      await m.ChangeLaneConfig!(t, String(t), 200 + t, `選手${t}`, 'JPN')
      await m.ChangeEvent!(t, event as never)
      await m.ChangeTargetMode!(t, 'R')
    }
  }, QUALIFICATION)
  for (let t = 1; t <= 8; t++) {
    await expect(targetRow(page, t).getByText('本射', { exact: true })).toBeVisible({ timeout: 20_000 })
  }
  for (const lane of lanes) lane.send(`shot 0 0 9.${lane.tNum}`)
  const qualified = () =>
    page.evaluate(async () =>
      (await window.go.finals!.FinalApi!.RankQualification!('APQ')).map(
        (r: { rank: number; tNum: number }) => `${r.rank}:${r.tNum}`,
      ),
    )
  await expect.poll(qualified, { timeout: 30_000 }).toEqual(['1:8', '2:7', '3:6', '4:5', '5:4', '6:3', '7:2', '8:1'])

  // The range officer reads the finalists from the qualification ranking on the final screen.
  await page.getByRole('link', { name: '決勝' }).click()
  await page.getByTestId('final-format').selectOption('APFINAL.json')
  await page.getByTestId('final-code').fill('APF')
  await page.getByTestId('final-name').fill('10mエアピストル決勝')
  await page.getByTestId('final-qualification').fill('APQ')
  await page.getByTestId('final-from-ranking').click()
  const lines = page.getByTestId('finalist')
  await expect(lines).toHaveCount(8)
  for (let i = 0; i < 8; i++) {
    await expect(lines.nth(i).getByTestId('finalist-lane')).toHaveValue(String(8 - i))
    await expect(lines.nth(i).getByTestId('finalist-name')).toHaveValue(`選手${8 - i}`)
  }
  await page.getByTestId('final-start').click()
  await expect(page.getByTestId('final-call-text')).toHaveText('第1射 射撃中 (射座 1, 2, 3, 4, 5, 6, 7, 8)')
  for (let t = 1; t <= 8; t++) {
    await expect
      .poll(() => page.evaluate(async (n) => (await window.go.mqtt!.MqttApi!.GetEvent!(n)).eCd, t), { timeout: 20_000 })
      .toBe('APF')
  }
  await page.getByTestId('final-match').click()
  await page.getByRole('link', { name: '標的コントロール' }).click()
  for (let t = 1; t <= 8; t++) {
    await expect(targetRow(page, t).getByText('本射', { exact: true })).toBeVisible({ timeout: 20_000 })
  }
  await page.getByRole('link', { name: '決勝' }).click()

  const inFinal = [1, 2, 3, 4, 5, 6, 7, 8]
  for (let k = 1; k <= 24; k++) {
    for (const t of inFinal) lanes[t - 1]!.send(`shot 0 0 ${score(t, k)}`)
    await expect.poll(async () => (await board(page)).standing.shot, { timeout: 30_000, intervals: [100] }).toBe(k)
    if (k === 12) {
      await expect(page.getByTestId('final-call-text')).toHaveText('第12射後 シュートオフ: 射座 7, 8')
      // The audience sees the tie called live, on the view and on the website.
      await expect(viewPage.getByTestId('final-call')).toHaveText('第12射後 シュートオフ: 射座 7, 8')
      await expect(resultsPage.getByTestId('final-call')).toHaveText('第12射後 シュートオフ: 射座 7, 8')
      await page.getByTestId('final-shootoff').click()
      // Each tied lane is armed: its next shot is the shoot-off shot, kept out of the final's total.
      await page.getByRole('link', { name: '標的コントロール' }).click()
      for (const t of [7, 8]) await expect(targetRow(page, t).getByText('待機中')).toBeVisible({ timeout: 20_000 })
      await page.getByRole('link', { name: '決勝' }).click()
      lanes[6]!.send('shot 0 0 10.5')
      lanes[7]!.send('shot 0 0 9.5')
    }
    if (k % 2 === 0 && k >= 12 && k <= 22) {
      const out = inFinal[inFinal.length - 1]!
      await expect(page.getByTestId('final-call-text')).toHaveText(`第${k}射後 脱落: 射座 ${out}`, { timeout: 30_000 })
      await page.getByTestId('final-eliminate').click()
      await expect(page.getByTestId('final-call-text')).not.toHaveText(/脱落/)
      inFinal.pop()
    }
  }
  await expect(page.getByTestId('final-call-text')).toHaveText('決勝終了')

  // The audience sees the medal standing, the eliminated greyed with their places: the view and the
  // website's phone-size page show the same board.
  for (const audience of [viewPage, resultsPage]) {
    const rows = audience.getByTestId('final-row')
    await expect(audience.getByTestId('final-call')).toHaveText('決勝終了')
    await expect(rows).toHaveCount(8)
    await expect(rows.locator('td.rank')).toHaveText(['1', '2', '3', '4', '5', '6', '7', '8'])
    await expect(rows.nth(0)).toContainText('選手1')
    await expect(rows.nth(0).locator('td.total')).toHaveText('259.2')
    await expect(rows.nth(1)).toContainText('-2.4') // the gap of the silver medallist to the leader
    await expect(audience.locator('[data-testid="final-row"].out')).toHaveCount(6)
    await expect(rows.nth(7)).toContainText('9.5') // lane 8's shoot-off shot
  }
  await resultsPage.goto(results.url)
  await expect(resultsPage.getByTestId('final-link')).toContainText('10mエアピストル決勝')

  // The record in the project file, and the printed report.
  expect(sql(range.project, "SELECT STATUS FROM FINALS WHERE EVENT_CODE = 'APF'")).toEqual(['running'])
  expect(sql(range.project, 'SELECT COUNT(*) FROM FINAL_STANDINGS')).toEqual(['24'])
  expect(
    sql(range.project, 'SELECT TARGET_NUMBER, AFTER_SHOT, PLACE FROM FINAL_ELIMINATIONS ORDER BY AFTER_SHOT'),
  ).toEqual(['8|12|8', '7|14|7', '6|16|6', '5|18|5', '4|20|4', '3|22|3'])
  expect(
    sql(range.project, 'SELECT TARGET_NUMBER, ROUND, O_SCORE FROM FINAL_SHOOT_OFFS ORDER BY TARGET_NUMBER'),
  ).toEqual(['7|1|1050', '8|1|950'])
  // Every final shot of the eight lanes is kept, the two shoot-off shots among them.
  expect(sql(range.project, "SELECT COUNT(*) FROM FINAL_SHOTS WHERE EVENT_CODE = 'APF' AND MODE = 'R'")).toEqual([
    String(8 * 12 + 7 * 2 + 6 * 2 + 5 * 2 + 4 * 2 + 3 * 2 + 2 * 2 + 2),
  ])
  await page.getByTestId('final-print').click()
  await expect.poll(() => printedPdfs(range.printDir).length, { timeout: 60_000 }).toBeGreaterThan(0)
  await page.getByTestId('final-close').click()
  await expect(page.getByTestId('final-setup')).toBeVisible()
  expect(sql(range.project, "SELECT STATUS FROM FINALS WHERE EVENT_CODE = 'APF'")).toEqual(['finished'])
})
