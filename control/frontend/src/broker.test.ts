import { beforeEach, describe, expect, it } from 'vitest'
import { createGoProxy, installRuntime } from '@volara/common'
import { connectToProjectBroker } from './broker'

let calls: { method: string; args: unknown[] }[]
let settings: Record<string, unknown>
let notices: unknown[]

beforeEach(() => {
  calls = []
  notices = []
  settings = {
    GetMqttProtocol: 'mqtt',
    GetMqttHost: '127.0.0.1',
    GetMqttPort: 1883,
    GetMqttUser: 'u',
    GetMqttPassword: 'p',
    GetMqttCAFilePath: 'ca.pem',
    GetMqttClientCertFilePath: '',
    GetMqttClientKeyFilePath: '',
    ListTarget: [{ tNum: 3 }, { tNum: 1 }],
  }
  installRuntime({
    token: 't',
    fetch: async (_url, init) => {
      notices.push(JSON.parse(String(init.body)))
      return { status: 204, text: async () => '' }
    },
    eventSource: () => ({ onmessage: null, onerror: null, close() {} }),
  })
  window.go = createGoProxy(async (_p, _t, method, args) => {
    calls.push({ method, args })
    return settings[method] ?? null
  })
})

describe('connecting to the project broker', () => {
  it('connects with the project settings and every project target, in order', async () => {
    expect(await connectToProjectBroker()).toBe(true)
    expect(calls.find((c) => c.method === 'Connect')?.args).toEqual([
      'mqtt',
      '127.0.0.1',
      1883,
      'u',
      'p',
      'ca.pem',
      '',
      '',
      [3, 1],
    ])
  })

  it.each([
    ['GetMqttProtocol', ''],
    ['GetMqttHost', ''],
    ['GetMqttPort', 0],
  ])('refuses when %s is unset', async (key, value) => {
    settings[key] = value
    expect(await connectToProjectBroker()).toBe(false)
    expect(calls.map((c) => c.method)).not.toContain('Connect')
    expect(JSON.stringify(notices)).toContain('ブローカー接続設定が十分ではありません')
  })
})
