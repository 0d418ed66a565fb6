// The browser set-up itself, and each program serving its front end through the bridge.
import { test, expect } from './fixtures'

test('Chromium runs headless with the Japanese font', async ({ page }) => {
  await page.setContent('<p style="font-family: \'Noto Sans CJK JP\'">標的コントロール</p>')
  expect(await page.evaluate(() => document.fonts.check('16px "Noto Sans CJK JP"', '標的'))).toBe(true)
  expect(await page.evaluate(() => navigator.userAgent)).toContain('Headless')
})

for (const [program, title] of [
  ['lane', 'Lane'],
  ['control', 'Control'],
  ['view', 'View'],
] as const) {
  test(`${program} serves its front end and keeps the token out of the address bar`, async ({ volara, page }) => {
    const running = await volara.launch(program)
    await expect(page.locator('.volara-title-bar')).toContainText(title)
    expect(page.url()).not.toContain(running.token)
    // The runtime reaches the program's own bound methods with the token it kept.
    expect(await page.evaluate(() => window.go.runtime.App.IsHeadless())).toBe(true)
  })
}
