// Control's final screen in Chromium against the real `control --headless`: a final is set up by hand, refused
// while its lanes are wrong, started, shown with what happens next, and closed; the project file keeps it.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test, expect } from './fixtures'

function sql(db: string, query: string): string {
  return execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', '-separator', '|', db, query], {
    encoding: 'utf8',
  }).trim()
}

let home = ''
test.beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'volara-e2e-home-'))
})
test.afterEach(() => rmSync(home, { recursive: true, force: true }))

test('a final is set up, started and closed on the final screen', async ({ volara, page }) => {
  const db = join(home, 'range.voctl')
  writeFileSync(db, '')
  await volara.launch('control', { env: { HOME: home, VOLARA_RELEASE_ENDPOINT: 'http://127.0.0.1:9/' } })
  await page.evaluate((path) => window.go.project!.ProjectApi!.OpenDatabaseFileByPath!(path), db)
  await expect(page.locator('.footer .path')).toHaveText(db)

  await page.getByRole('link', { name: '決勝' }).click()
  const format = page.getByTestId('final-format')
  await expect(format.locator('option')).toHaveText([
    '10mエアピストル 決勝 (8名 24射)',
    '10mエアライフル 決勝 (8名 24射)',
    'ビームライフル 決勝 (8名 24射)',
  ])
  await format.selectOption('ARFINAL.json')
  await page.getByTestId('final-code').fill('ARF')
  await page.getByTestId('final-name').fill('10mエアライフル決勝')
  const lines = page.getByTestId('finalist')
  await expect(lines).toHaveCount(8)
  for (const [i, lane] of [11, 12, 12].entries()) {
    await lines.nth(i).getByTestId('finalist-lane').fill(String(lane))
    await lines
      .nth(i)
      .getByTestId('finalist-name')
      .fill(`選手${i + 1}`)
  }
  await page.getByTestId('final-start').click()
  await expect(page.locator('.volara-notifications .notice', { hasText: '射座12が重複しています' })).toBeVisible()
  await expect(page.getByTestId('final-setup')).toBeVisible()

  await lines.nth(2).getByTestId('finalist-lane').fill('13')
  await page.getByTestId('final-start').click()
  await expect(page.getByTestId('final-call-text')).toHaveText('第1射 射撃中 (射座 11, 12, 13)')
  const rows = page.getByTestId('final-row')
  await expect(rows).toHaveCount(3)
  await expect(rows.nth(1)).toContainText('選手2')
  await expect(page.getByTestId('final-eliminate')).toBeDisabled()
  await expect(page.getByTestId('final-shootoff')).toBeDisabled()
  expect(sql(db, 'SELECT EVENT_CODE, EVENT_NAME, STATUS FROM FINALS')).toBe('ARF|10mエアライフル決勝|running')

  // A page opened later finds the running final.
  await page.reload()
  await page.getByRole('link', { name: '決勝' }).click()
  await expect(page.getByTestId('final-call-text')).toHaveText('第1射 射撃中 (射座 11, 12, 13)')

  await page.getByTestId('final-close').click()
  await expect(page.getByTestId('final-setup')).toBeVisible()
  expect(sql(db, 'SELECT STATUS FROM FINALS')).toBe('finished')
})
