import { describe, expect, it } from 'vitest'
import {
  BridgeError,
  addressWithoutToken,
  buildCallRequest,
  buildDialogAnswer,
  buildEmitRequest,
  eventsUrl,
  parseCallResponse,
  parseEventMessage,
  resolveToken,
} from './protocol'

const TOKEN = 'ab'.repeat(32)

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  }
}

describe('token', () => {
  it('takes the query token and keeps it for reloads without query', () => {
    const storage = memoryStorage()
    expect(resolveToken(`?token=${TOKEN}`, storage)).toBe(TOKEN)
    expect(resolveToken('', storage)).toBe(TOKEN)
  })

  it('prefers a new query token over a kept one', () => {
    const storage = memoryStorage({ 'volara.token': 'old' })
    expect(resolveToken('?token=new', storage)).toBe('new')
    expect(storage.data.get('volara.token')).toBe('new')
  })

  it('is empty without query, storage or with failing storage', () => {
    expect(resolveToken('', undefined)).toBe('')
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('denied')
      },
    }
    expect(resolveToken('', broken)).toBe('')
    expect(resolveToken('?token=x', broken)).toBe('x')
  })

  it.each([
    [`http://127.0.0.1:5000/?token=${TOKEN}`, '/'],
    [`http://127.0.0.1:5000/?token=${TOKEN}#/config`, '/#/config'],
    [`http://127.0.0.1:5000/?a=1&token=${TOKEN}#/`, '/?a=1#/'],
  ])('removes the token from %s', (href, expected) => {
    expect(addressWithoutToken(href)).toBe(expected)
  })

  it('leaves an address without token alone', () => {
    expect(addressWithoutToken('http://127.0.0.1:5000/#/x')).toBe('http://127.0.0.1:5000/#/x')
  })
})

describe('requests', () => {
  it('builds a call as POST /call/<pkg>.<Type>.<Method> with the arguments as a JSON array', () => {
    const r = buildCallRequest('', TOKEN, 'mqtt', 'MqttApi', 'Connect', ['mqtt', 'h', 1883, undefined, { a: [1] }])
    expect(r.url).toBe('/call/mqtt.MqttApi.Connect')
    expect(r.init.method).toBe('POST')
    expect(r.init.headers['X-Volara-Token']).toBe(TOKEN)
    expect(r.init.headers['Content-Type']).toBe('application/json')
    expect(JSON.parse(r.init.body!)).toEqual(['mqtt', 'h', 1883, null, { a: [1] }])
  })

  it('sends no arguments as an empty array', () => {
    expect(buildCallRequest('http://127.0.0.1:9', TOKEN, 'main', 'App', 'QuitApp', []).init.body).toBe('[]')
  })

  it.each([
    ['mqtt/../x', 'MqttApi', 'Connect'],
    ['mqtt', 'Mqtt Api', 'Connect'],
    ['mqtt', 'MqttApi', ''],
    ['mqtt', 'MqttApi', 'Connect?x=1'],
  ])('refuses the method name %s.%s.%s', (pkg, type, method) => {
    expect(() => buildCallRequest('', TOKEN, pkg, type, method, [])).toThrow(BridgeError)
  })

  it('builds the emit and dialog-answer requests', () => {
    const emit = buildEmitRequest('', TOKEN, 'Notify', { text: 'x', notificationType: 'error' })
    expect(emit.url).toBe('/emit')
    expect(JSON.parse(emit.init.body!)).toEqual({ name: 'Notify', data: { text: 'x', notificationType: 'error' } })
    const answer = buildDialogAnswer('', TOKEN, 'a/b', '/home/x.voctl')
    expect(answer.url).toBe('/dialog/a%2Fb')
    expect(JSON.parse(answer.init.body!)).toEqual({ path: '/home/x.voctl' })
    expect(answer.init.headers['X-Volara-Token']).toBe(TOKEN)
  })

  it('puts token and page id in the event-stream address', () => {
    const url = new URL(eventsUrl('http://127.0.0.1:1', TOKEN, 'p1'))
    expect(url.pathname).toBe('/events')
    expect(url.searchParams.get('token')).toBe(TOKEN)
    expect(url.searchParams.get('page')).toBe('p1')
    expect(url.searchParams.get('batch')).toBe('1')
  })
})

describe('answers', () => {
  it.each([
    [200, '{"result": 5}', 5],
    [200, '{"result": null}', null],
    [200, '{"result": {"path": "/x", "entries": []}}', { path: '/x', entries: [] }],
  ])('HTTP %i %s resolves', (status, body, expected) => {
    expect(parseCallResponse(status, body)).toEqual(expected)
  })

  it.each([
    [200, '{"error": "データベースが開かれていません"}', 'データベースが開かれていません'],
    [404, '{"error":"unknown method"}', 'unknown method'],
    [400, '{"error":"argument 1: expected number"}', 'argument 1: expected number'],
    [403, '', 'forbidden'],
    [200, 'not json', 'malformed answer (HTTP 200)'],
    [200, '{"value": 1}', 'unexpected answer (HTTP 200)'],
    [500, '', 'unexpected answer (HTTP 500)'],
  ])('HTTP %i %s rejects', (status, body, message) => {
    expect(() => parseCallResponse(status, body)).toThrow(message)
  })

  it.each([
    [
      'one event',
      '{"seq": 3, "name": "Notify", "data": {"text": "a"}}',
      [{ seq: 3, name: 'Notify', data: { text: 'a' } }],
      0,
    ],
    ['no payload', '{"seq": 1, "name": "ClosedProject"}', [{ seq: 1, name: 'ClosedProject', data: null }], 0],
    [
      'a batch, in order',
      '[{"seq": 4, "name": "A", "data": 1}, {"seq": 5, "name": "B", "data": [2]}]',
      [
        { seq: 4, name: 'A', data: 1 },
        { seq: 5, name: 'B', data: [2] },
      ],
      0,
    ],
    [
      'a batch with a broken event',
      '[{"seq": 6, "name": "A"}, 1, {"name": "x"}]',
      [{ seq: 6, name: 'A', data: null }],
      2,
    ],
    ['no seq', '{"name": "x"}', [], 1],
    ['nested batch', '[[{"seq": 1, "name": "A"}]]', [], 1],
    ['not JSON', '{', [], 1],
  ])('reads a stream message: %s', (_what, text, events, malformed) => {
    expect(parseEventMessage(text)).toEqual({ events, malformed })
  })
})
