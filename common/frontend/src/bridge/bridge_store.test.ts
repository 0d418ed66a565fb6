import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installRuntime, type EventSourceLike } from './runtime'
import { readMessage, readPathDialog, useBridgeStore } from './bridge_store'

describe('bridge store', () => {
  const answers: { url: string; body: string }[] = []
  let push: (seq: number, name: string, data: unknown) => void = () => {}

  beforeEach(() => {
    answers.length = 0
    setActivePinia(createPinia())
    installRuntime({
      token: 'tok',
      fetch: async (url, init) => {
        answers.push({ url, body: String(init.body) })
        return { status: 204, text: async () => '' }
      },
      eventSource: () => {
        const source: EventSourceLike = { onmessage: null, onerror: null, close: vi.fn() }
        push = (seq, name, data) => source.onmessage?.({ data: JSON.stringify({ seq, name, data }) })
        return source
      },
    })
    useBridgeStore().install()
  })

  it('queues headless dialogs in arrival order and answers each on /dialog/<id>', async () => {
    const store = useBridgeStore()
    push(1, 'volara:dialog', {
      id: 'd1',
      kind: 'open',
      title: 'プロジェクトを開く',
      defaultDir: '/home',
      filters: [{ name: 'Project', pattern: '*.voctl' }],
    })
    push(2, 'volara:message', { id: 'm1', kind: 'question', title: '確認', message: '終了しますか?' })
    expect(store.dialogs.map((d) => [d.type, d.id])).toEqual([
      ['path', 'd1'],
      ['message', 'm1'],
    ])
    await store.answer('d1', '/home/a.voctl')
    await store.answer('m1', 'Yes')
    expect(store.dialogs).toEqual([])
    expect(answers).toEqual([
      { url: '/dialog/d1', body: '{"path":"/home/a.voctl"}' },
      { url: '/dialog/m1', body: '{"path":"Yes"}' },
    ])
  })

  it('shows that the page was replaced and drops what it was showing', () => {
    const store = useBridgeStore()
    push(1, 'volara:dialog', { id: 'd1', kind: 'save' })
    push(2, 'volara:replaced', null)
    push(3, 'volara:dialog', { id: 'd2', kind: 'save' })
    expect(store.replaced).toBe(true)
    expect(store.dialogs).toEqual([])
  })

  it('reads requests defensively', () => {
    expect(readPathDialog({ kind: 'weird', id: 'x', filters: [{ name: 1, pattern: '*.csv' }, null] })).toEqual({
      kind: 'open',
      id: 'x',
      title: '',
      defaultDir: '',
      defaultName: '',
      filters: [{ name: '', pattern: '*.csv' }],
    })
    expect(readPathDialog({ kind: 'open' })).toBeUndefined()
    expect(readMessage({ id: 'm', kind: 'nope', message: 'x' })).toEqual({
      kind: 'info',
      id: 'm',
      title: '',
      message: 'x',
    })
  })
})
