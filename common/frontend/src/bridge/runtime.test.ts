import { describe, expect, it, vi } from 'vitest'
import {
  Bridge,
  REPLACED_EVENT,
  createGoProxy,
  goApi,
  installRuntime,
  typedEvents,
  useBridge,
  type EventSourceLike,
} from './runtime'

class FakeSource implements EventSourceLike {
  onmessage: ((ev: { data: string }) => void) | null = null
  onerror: ((ev: unknown) => void) | null = null
  onopen: ((ev: unknown) => void) | null = null
  closed = false
  constructor(readonly url: string) {}
  close() {
    this.closed = true
  }
  push(seq: number, name: string, data: unknown = null) {
    this.onmessage?.({ data: JSON.stringify({ seq, name, data }) })
  }
  pushBatch(events: [number, string, unknown?][]) {
    this.onmessage?.({ data: JSON.stringify(events.map(([seq, name, data]) => ({ seq, name, data: data ?? null }))) })
  }
}

function makeBridge(answer: { status: number; body: string } = { status: 200, body: '{"result":null}' }) {
  const sources: FakeSource[] = []
  const requests: { url: string; init: RequestInit }[] = []
  const log = { warn: vi.fn(), error: vi.fn() }
  const bridge = new Bridge({
    token: 'tok',
    pageId: 'page1',
    log,
    fetch: async (url, init) => {
      requests.push({ url, init })
      return { status: answer.status, text: async () => answer.body }
    },
    eventSource: (url) => {
      const s = new FakeSource(url)
      sources.push(s)
      return s
    },
  })
  return { bridge, sources, requests, log }
}

describe('Bridge events', () => {
  it('opens one stream and runs several subscriptions of a name in subscription order', () => {
    const { bridge, sources } = makeBridge()
    const seen: string[] = []
    bridge.on('ReceivedLatestShot', (d) => seen.push(`store ${d.sId}`))
    bridge.on('ReceivedLatestShot', (d) => seen.push(`forward ${d.sId}`))
    bridge.on('Notify', () => seen.push('notify'))
    bridge.connect()
    bridge.connect()
    expect(sources).toHaveLength(1)
    expect(sources[0].url).toBe('/events?token=tok&page=page1&batch=1')
    sources[0].push(1, 'ReceivedLatestShot', { sId: 'A' })
    sources[0].push(2, 'ReceivedLatestShot', { sId: 'B' })
    expect(seen).toEqual(['store A', 'forward A', 'store B', 'forward B'])
  })

  it('is ready once the program has taken the stream, not before', async () => {
    const { bridge, sources } = makeBridge()
    let ready = false
    void bridge.ready.then(() => (ready = true))
    bridge.connect()
    await Promise.resolve()
    expect(ready).toBe(false)
    sources[0].onopen?.({})
    await Promise.resolve()
    expect(ready).toBe(true)
  })

  it('keeps delivering to later subscribers when one throws', () => {
    const { bridge, log } = makeBridge()
    const second = vi.fn()
    bridge.on('X', () => {
      throw new Error('boom')
    })
    bridge.on('X', second)
    bridge.dispatch({ seq: 1, name: 'X', data: 7 })
    expect(second).toHaveBeenCalledWith(7)
    expect(log.error).toHaveBeenCalledOnce()
  })

  it('unsubscribes by handle, by name, and after a bounded number of deliveries', () => {
    const { bridge } = makeBridge()
    const a = vi.fn()
    const b = vi.fn()
    const once = vi.fn()
    const stopA = bridge.on('E', a)
    bridge.on('F', b)
    bridge.on('E', once, 1)
    bridge.dispatch({ seq: 1, name: 'E', data: 1 })
    stopA()
    bridge.off('F')
    bridge.dispatch({ seq: 2, name: 'E', data: 2 })
    bridge.dispatch({ seq: 3, name: 'F', data: 3 })
    expect(a.mock.calls).toEqual([[1]])
    expect(once.mock.calls).toEqual([[1]])
    expect(b).not.toHaveBeenCalled()
  })

  it('reports a gap in the sequence numbers', () => {
    const { bridge, log } = makeBridge()
    bridge.dispatch({ seq: 1, name: 'E', data: null })
    bridge.dispatch({ seq: 2, name: 'E', data: null })
    expect(log.warn).not.toHaveBeenCalled()
    bridge.dispatch({ seq: 5, name: 'E', data: null })
    expect(log.warn).toHaveBeenCalledWith(expect.stringContaining('2 event(s) missed'))
  })

  it('reports what it has drawn only when asked to, with its page id and the last event of a batch', async () => {
    const { bridge, sources, requests } = makeBridge({ status: 204, body: '' })
    const frames: (() => void)[] = []
    bridge.connect()
    sources[0].pushBatch([[1, 'E']])
    expect(requests).toHaveLength(0) // a page that never asked sends no reports
    bridge.reportDrawn((cb) => frames.push(cb))
    sources[0].pushBatch([
      [2, 'E'],
      [3, 'E'],
    ])
    frames.splice(0).forEach((cb) => cb())
    expect(requests).toHaveLength(1)
    expect(requests[0].url).toBe('/emit')
    expect(JSON.parse(requests[0].init.body as string)).toEqual({
      name: 'volara:drawn',
      data: { page: 'page1', seq: 3 },
    })
  })

  it('tells its subscribers it was replaced, then stops listening for good', () => {
    const { bridge, sources } = makeBridge()
    const replaced = vi.fn()
    const other = vi.fn()
    bridge.on(REPLACED_EVENT, replaced)
    bridge.on('E', other)
    bridge.connect()
    // A batch is taken event by event: what came before the notice is delivered, nothing after it.
    sources[0].pushBatch([
      [1, 'E', 'before'],
      [2, REPLACED_EVENT],
      [3, 'E', 'after'],
    ])
    sources[0].push(4, 'E')
    bridge.connect()
    expect(replaced).toHaveBeenCalledOnce()
    expect(other.mock.calls).toEqual([['before']])
    expect(sources[0].closed).toBe(true)
    expect(sources).toHaveLength(1)
    expect(bridge.isStopped).toBe(true)
  })
})

describe('Bridge calls', () => {
  it('resolves with the result and sends the token', async () => {
    const { bridge, requests } = makeBridge({ status: 200, body: '{"result":{"targetNumber":4}}' })
    await expect(bridge.call('config', 'ConfigApi', 'GetBrokerConfig', [])).resolves.toEqual({ targetNumber: 4 })
    expect(requests[0].url).toBe('/call/config.ConfigApi.GetBrokerConfig')
    expect((requests[0].init.headers as Record<string, string>)['X-Volara-Token']).toBe('tok')
  })

  it('rejects with the error text', async () => {
    const { bridge } = makeBridge({ status: 200, body: '{"error":"接続できません"}' })
    await expect(bridge.call('mqtt', 'MqttApi', 'Connect', [])).rejects.toThrow('接続できません')
  })

  it('rejects when the program is gone', async () => {
    const bridge = new Bridge({
      token: 't',
      fetch: () => Promise.reject(new TypeError('Failed to fetch')),
      eventSource: () => new FakeSource(''),
    })
    await expect(bridge.call('a', 'B', 'C', [])).rejects.toThrow('cannot be reached')
  })

  it('rejects an emit the program refuses', async () => {
    const { bridge } = makeBridge({ status: 400, body: '{"error":"only Notify"}' })
    await expect(bridge.emit('Other', {})).rejects.toThrow('only Notify')
  })

  it('routes window.go paths to calls and stays awaitable', async () => {
    const calls: unknown[][] = []
    const go = createGoProxy(async (...a) => {
      calls.push(a)
      return 'ok'
    })
    await expect(go.mqtt.MqttApi.GetEventScore(3)).resolves.toBe('ok')
    expect(calls).toEqual([['mqtt', 'MqttApi', 'GetEventScore', [3]]])
    expect(go.then).toBeUndefined()
    expect(go.mqtt.then).toBeUndefined()
    expect(go.mqtt.MqttApi.GetEventScore).toBe(go.mqtt.MqttApi.GetEventScore)
  })
})

describe('goApi', () => {
  it('gives window.go the type of the program declarations', async () => {
    installRuntime({
      token: 't',
      fetch: async () => ({ status: 200, text: async () => '{"result":5}' }),
      eventSource: () => new FakeSource(''),
    })
    interface Go {
      test: { TestApi: { Add(a: number, b: number): Promise<number> } }
    }
    const sum: number = await goApi<Go>().test.TestApi.Add(2, 3)
    expect(sum).toBe(5)
  })
})

describe('typedEvents', () => {
  it('hands each handler the payload the program declares for the name', () => {
    const sources: FakeSource[] = []
    installRuntime({
      token: 't',
      fetch: async () => ({ status: 200, text: async () => '{"result":null}' }),
      eventSource: (url) => {
        const s = new FakeSource(url)
        sources.push(s)
        return s
      },
    })
    interface Events {
      ReceivedLatestShot: { sId: string }
      ClosedProject: null
    }
    const { EventsOn, EventsOnce } = typedEvents<Events>()
    const seen: string[] = []
    EventsOn('ReceivedLatestShot', (shot) => seen.push(shot.sId))
    EventsOnce('ClosedProject', () => seen.push('closed'))
    // Checked by the compiler only, never subscribed.
    void (() => {
      // @ts-expect-error a handler for another payload than the name carries
      EventsOn('ReceivedLatestShot', (text: number) => seen.push(String(text)))
      // @ts-expect-error a name the program does not send
      EventsOn('ReceivedLatestShots', () => {})
    })
    useBridge().connect()
    sources.at(-1)!.push(1, 'ReceivedLatestShot', { sId: 'A' })
    sources.at(-1)!.push(2, 'ClosedProject')
    sources.at(-1)!.push(3, 'ClosedProject')
    expect(seen).toEqual(['A', 'closed'])
  })
})
