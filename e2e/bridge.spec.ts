// The bridge itself, end to end: bridge-testapp --headless opened in Chromium, its own small page talking the
// wire protocol of docs/bridge.md (fetch for calls, EventSource for events), as any front end does.
import { test, expect } from './fixtures'

interface BridgeTestState {
  token: string
  ticks: number
  lastTick: number
  ordered: boolean
  open: boolean
  replaced: boolean
  notices: { text: string; notificationType: string }[]
  events: { seq: number; name: string; data: unknown }[]
  call(name: string, args?: unknown[]): Promise<{ status: number; body: unknown }>
  emit(name: string, data: unknown): Promise<number>
}

declare global {
  interface Window {
    bridgeTest: BridgeTestState
  }
}

test('a page calls bound methods, gets 10,000 events in order and sees notifications', async ({ volara, page }) => {
  const app = await volara.launch('bridge-testapp')
  await expect(page.locator('#status')).toHaveText('attached')

  expect(await page.evaluate(() => window.bridgeTest.call('test.TestApi.Add', [2, 40]))).toEqual({
    status: 200,
    body: { result: 42 },
  })
  expect(await page.evaluate(() => window.bridgeTest.call('test.TestApi.Echo', ['標的コントロール']))).toEqual({
    status: 200,
    body: { result: '標的コントロール' },
  })
  expect(await page.evaluate(() => window.bridgeTest.call('test.TestApi.Divide', [1, 0]))).toEqual({
    status: 200,
    body: { error: 'division by zero' },
  })
  expect(await page.evaluate(() => window.bridgeTest.call('test.TestApi.Add', ['2', 40]))).toEqual({
    status: 400,
    body: { error: 'argument 1: expected a number' },
  })
  expect(await page.evaluate(() => window.bridgeTest.call('test.TestApi.Nothing'))).toEqual({
    status: 404,
    body: { error: 'unknown method' },
  })

  const emitted = await page.evaluate(() => window.bridgeTest.call('test.TestApi.Emit', [10_000]))
  expect(emitted.body).toEqual({ result: 10_000 })
  await expect(page.locator('#count')).toHaveText('10000', { timeout: 30_000 })
  const state = await page.evaluate(() => ({ ticks: window.bridgeTest.ticks, ordered: window.bridgeTest.ordered }))
  expect(state).toEqual({ ticks: 10_000, ordered: true })

  // A notification from the program, then one from the page itself, both back on the stream.
  await page.evaluate(() => window.bridgeTest.call('test.TestApi.Notify', ['接続しました']))
  await expect(page.locator('#toast')).toHaveText('接続しました')
  expect(
    await page.evaluate(() => window.bridgeTest.emit('Notify', { text: '保存しました', notificationType: 'warn' })),
  ).toBe(204)
  await expect(page.locator('#toast')).toHaveText('保存しました')
  expect(await page.evaluate(() => window.bridgeTest.emit('ConfirmedLatestShot', {}))).toBe(400)
  const notices = await page.evaluate(() => window.bridgeTest.notices.slice(-2))
  expect(notices).toEqual([
    { text: '接続しました', notificationType: 'success' },
    { text: '保存しました', notificationType: 'warn' },
  ])
  // The sequence numbers run on without a gap across the ticks and the notifications.
  const seqs = await page.evaluate(() => window.bridgeTest.events.map((e) => e.seq))
  expect(seqs[seqs.length - 1] - seqs[seqs.length - 2]).toBe(1)
  expect(app.output()).not.toContain('Panicked!')
})

test('a page that asks for batches gets the same 10,000 events in order', async ({ volara, page }) => {
  const app = await volara.start('bridge-testapp')
  await page.goto(`${app.url}&batch=1`)
  await expect(page.locator('#status')).toHaveText('attached')
  await page.evaluate(() => window.bridgeTest.call('test.TestApi.Emit', [10_000]))
  await expect(page.locator('#count')).toHaveText('10000', { timeout: 30_000 })
  expect(await page.evaluate(() => ({ ticks: window.bridgeTest.ticks, ordered: window.bridgeTest.ordered }))).toEqual({
    ticks: 10_000,
    ordered: true,
  })
  await page.evaluate(() => window.bridgeTest.call('test.TestApi.Notify', ['まとめて届きました']))
  await expect(page.locator('#toast')).toHaveText('まとめて届きました')
})

test('requests without the token or from another site are refused', async ({ volara, page, context }) => {
  const app = await volara.start('bridge-testapp')
  const base = app.origin
  const bare = await context.request.get(`${base}/`)
  expect(bare.status()).toBe(403)
  expect(await bare.text()).toBe('')
  const call = await context.request.post(`${base}/call/test.TestApi.Add`, { data: [1, 2] })
  expect(call.status()).toBe(403)
  const events = await context.request.get(`${base}/events?token=${'0'.repeat(64)}`)
  expect(events.status()).toBe(403)
  // DNS rebinding: the right token is no use under a foreign host name.
  const rebound = await context.request.post(`${base}/call/test.TestApi.Add`, {
    data: [1, 2],
    headers: { 'X-Volara-Token': app.token, Host: 'evil.example' },
  })
  expect(rebound.status()).toBe(403)

  // The first load sets the HttpOnly cookie, so the page's own requests get in; without it nothing does.
  await volara.open(app, page)
  await expect(page.locator('#status')).toHaveText('attached')
  const statuses = await page.evaluate(async (url) => {
    const withCookie = await fetch(url, { method: 'POST', body: '[1,2]' })
    const without = await fetch(url, { method: 'POST', body: '[1,2]', credentials: 'omit' })
    return [withCookie.status, without.status]
  }, `${base}/call/test.TestApi.Add`)
  expect(statuses).toEqual([200, 403])
  expect(await page.evaluate(() => document.cookie)).toBe('')
})

test('in single-page mode a newer page replaces the older one', async ({ volara, page, context }) => {
  const app = await volara.launch('bridge-testapp', { args: ['--single-page'] })
  await expect(page.locator('#status')).toHaveText('attached')
  const newer = await context.newPage()
  await newer.goto(app.url)
  await expect(newer.locator('#status')).toHaveText('attached')
  await expect(page.locator('#status')).toHaveText('replaced')
  await newer.evaluate(() => window.bridgeTest.call('test.TestApi.Notify', ['新しい画面']))
  await expect(newer.locator('#toast')).toHaveText('新しい画面')
  await expect(page.locator('#toast')).not.toHaveText('新しい画面')
})
