// The shared kit's runtime against the real bridge: the bridge test program answers calls, emits events and
// asks for in-page dialogs, while the page is the lane's built front end.
import { test, expect, requireProgram, type Volara } from './fixtures'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from '@playwright/test'

const repo = join(dirname(fileURLToPath(import.meta.url)), '..')
const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
}

let dist = ''
let home = ''

test.beforeAll(() => {
  requireProgram('bridge-testapp')
  test.setTimeout(240_000)
  dist = mkdtempSync(join(tmpdir(), 'volara-e2e-dist-'))
  execFileSync('npm', ['run', 'build', '--', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: join(repo, 'lane', 'frontend'),
    stdio: 'inherit',
  })
  home = mkdtempSync(join(tmpdir(), 'volara-e2e-home-'))
  mkdirSync(join(home, 'certs'))
  writeFileSync(join(home, 'certs', 'server.crt'), 'x')
  writeFileSync(join(home, 'certs', 'readme.txt'), 'x')
})

test.afterAll(() => {
  for (const d of [dist, home]) if (d) rmSync(d, { recursive: true, force: true })
})

// Everything but the bridge's own paths comes from the built front end, as the programs will serve it.
async function serveFrontEnd(page: Page, origin: string): Promise<void> {
  await page.route(
    (url) => url.origin === origin && !/^\/(call|events|emit|dialog)(\/|$)/.test(url.pathname),
    async (route) => {
      const path = new URL(route.request().url()).pathname
      const file = join(dist, path)
      const found = path !== '/' && existsSync(file) ? file : join(dist, 'index.html')
      await route.fulfill({
        body: readFileSync(found),
        contentType: MIME[extname(found)] ?? 'application/octet-stream',
      })
    },
  )
}

async function openTestApp(volara: Volara, page: Page, args: string[] = []) {
  const app = await volara.start('bridge-testapp', { args, env: { HOME: home } })
  await serveFrontEnd(page, app.origin)
  await page.goto(app.url)
  await expect(page.locator('.volara-title-bar')).toContainText('Lane')
  return app
}

test('calls bound methods through window.go and keeps the token out of the address bar', async ({ volara, page }) => {
  const app = await openTestApp(volara, page)
  expect(page.url()).not.toContain(app.token)
  expect(await page.evaluate(() => window.go.test.TestApi.Add(2, 40))).toBe(42)
  expect(await page.evaluate(() => window.go.test.TestApi.Echo('標的コントロール'))).toBe('標的コントロール')
  expect(
    await page.evaluate(() => window.go.test.TestApi.Divide(1, 0).catch((e: Error) => `rejected: ${e.message}`)),
  ).toBe('rejected: division by zero')
  expect(
    await page.evaluate(() => window.go.test.TestApi.Nothing().catch((e: Error) => `rejected: ${e.message}`)),
  ).toBe('rejected: unknown method')
  // A reload drops the query; the kept token still reaches the program.
  await page.reload()
  expect(await page.evaluate(() => window.go.runtime.App.IsHeadless())).toBe(true)
})

test('delivers events in order to every subscription, in subscription order', async ({ volara, page }) => {
  await openTestApp(volara, page)
  const seen = await page.evaluate(async () => {
    const got: string[] = []
    await new Promise<void>((done) => {
      window.volara.EventsOn('Tick', (d) => got.push(`a${d.n}`))
      window.volara.EventsOn('Tick', (d) => {
        got.push(`b${d.n}`)
        if (d.last) done()
      })
      void window.go.test.TestApi.Emit(2000)
    })
    return got
  })
  expect(seen).toHaveLength(4000)
  expect(seen.slice(0, 4)).toEqual(['a1', 'b1', 'a2', 'b2'])
  expect(seen.every((s, i) => s === `${i % 2 ? 'b' : 'a'}${Math.floor(i / 2) + 1}`)).toBe(true)
})

test('shows notifications from the program and from the page at the bottom right, coloured by type', async ({
  volara,
  page,
}) => {
  await openTestApp(volara, page)
  await page.evaluate(() => window.go.test.TestApi.Notify('接続しました'))
  const success = page.locator('.notice', { hasText: '接続しました' })
  await expect(success).toHaveAttribute('data-type', 'success')
  await expect(success).toHaveCSS('background-color', 'rgb(46, 125, 50)')
  await page.evaluate(() =>
    window.volara.EventsEmit('Notify', { text: '標的番号を正しく入力してください', notificationType: 'error' }),
  )
  const error = page.locator('.notice', { hasText: '標的番号を正しく入力してください' })
  await expect(error).toHaveCSS('background-color', 'rgb(211, 47, 47)')
  const box = (await error.boundingBox())!
  const viewport = page.viewportSize()!
  expect(box.x + box.width).toBeGreaterThan(viewport.width - 40)
  expect(box.y + box.height).toBeGreaterThan(viewport.height - 40)
  await expect(success).toBeHidden({ timeout: 9000 })
})

test('answers a headless file dialog from the in-page chooser', async ({ volara, page }) => {
  await openTestApp(volara, page)
  const answer = page.evaluate(() => window.go.test.TestApi.OpenFile('証明書を選択'))
  const chooser = page.locator('.volara-path-chooser')
  await expect(page.getByText('証明書を選択')).toBeVisible()
  await chooser.getByRole('option', { name: 'certs' }).dblclick()
  await expect(chooser.getByRole('option', { name: 'server.crt' })).toBeVisible()
  await expect(chooser.getByRole('option', { name: 'readme.txt' })).toHaveCount(0)
  await chooser.getByRole('option', { name: 'server.crt' }).click()
  await chooser.getByRole('button', { name: '開く' }).click()
  expect(await answer).toEqual({ path: join(home, 'certs', 'server.crt'), cancelled: false, error: '' })
  await expect(chooser).toHaveCount(0)
})

test('answers headless message boxes from the keyboard', async ({ volara, page }) => {
  await openTestApp(volara, page)
  for (const [key, expected] of [
    ['Enter', 'Yes'],
    ['Escape', 'No'],
  ]) {
    const answer = page.evaluate(() => window.go.test.TestApi.Ask('終了してもよろしいですか?'))
    const dialog = page.locator('.volara-message-dialog')
    await expect(dialog).toContainText('終了してもよろしいですか?')
    await expect(dialog).toBeFocused()
    await page.keyboard.press(key)
    expect(await answer).toBe(expected)
    await expect(dialog).toHaveCount(0)
  }
})

test('a page replaced by a newer one says so and stops listening', async ({ volara, page, context }) => {
  const app = await openTestApp(volara, page, ['--single-page'])
  const newer = await context.newPage()
  await serveFrontEnd(newer, app.origin)
  await newer.goto(app.url)
  await expect(page.getByRole('alert')).toContainText('この画面は停止しました')
  await expect(newer.getByRole('alert')).toHaveCount(0)
  await newer.evaluate(() => window.go.test.TestApi.Notify('新しい画面'))
  await expect(newer.locator('.notice', { hasText: '新しい画面' })).toBeVisible()
  await expect(page.locator('.notice', { hasText: '新しい画面' })).toHaveCount(0)
})
