import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { NOTIFICATION_MS, useNotificationStore } from './notifications'

describe('notification store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('stacks notifications and drops each after 7 seconds', () => {
    const store = useNotificationStore()
    store.push({ text: '接続しました', notificationType: 'success' })
    vi.advanceTimersByTime(3000)
    store.push({ text: '印刷できません', notificationType: 'error' })
    expect(store.items.map((n) => [n.text, n.type])).toEqual([
      ['接続しました', 'success'],
      ['印刷できません', 'error'],
    ])
    vi.advanceTimersByTime(NOTIFICATION_MS - 3000)
    expect(store.items.map((n) => n.text)).toEqual(['印刷できません'])
    vi.advanceTimersByTime(3000)
    expect(store.items).toEqual([])
  })

  it.each([
    ['error', 'error'],
    ['warn', 'warn'],
    ['success', 'success'],
    ['info', 'info'],
    [undefined, 'info'],
  ])('type %s shows as %s', (type, shown) => {
    expect(useNotificationStore().push({ text: 'x', notificationType: type })!.type).toBe(shown)
  })

  it('ignores payloads without text', () => {
    const store = useNotificationStore()
    store.push(null)
    store.push({ notificationType: 'error' })
    store.push({ text: '', notificationType: 'error' })
    expect(store.items).toEqual([])
  })

  it('can be closed early', () => {
    const store = useNotificationStore()
    const n = store.push({ text: 'a', notificationType: 'warn' })!
    store.dismiss(n.id)
    expect(store.items).toEqual([])
  })
})
