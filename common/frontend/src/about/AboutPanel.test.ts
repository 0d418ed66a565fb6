import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h } from 'vue'
import { installRuntime } from '../bridge/runtime'
import { parseNotices } from './about'
import AboutPanel from './AboutPanel.vue'

const NOTICES = [
  { Name: 'SDL2', URL: 'https://libsdl.org', Content: 'zlib licence' },
  { Name: 'SQLite', URL: '', Content: 'public domain' },
]

describe('AboutPanel', () => {
  const calls: string[] = []

  beforeEach(() => {
    calls.length = 0
    const answers: Record<string, unknown> = {
      'main.App.GetVersion': '1.6.1/build.abc1234',
      'main.App.GetComputerInfo': { os: 'Debian', hostName: 'range-pc', cpu: 'EPYC' },
      'main.App.GetLicenseJson': JSON.stringify(NOTICES),
      'main.App.CheckLatestVersion': null,
      'runtime.Browser.OpenURL': null,
    }
    installRuntime({
      token: 't',
      fetch: async (url) => {
        const method = url.replace('/call/', '')
        calls.push(method)
        return { status: 200, text: async () => JSON.stringify({ result: answers[method] }) }
      },
      eventSource: () => ({ onmessage: null, onerror: null, close() {} }),
    })
  })

  it('shows the build with the program own lines after the version, and asks for a newer release', async () => {
    const w = mount(AboutPanel, { slots: { build: () => h('div', 'サウンド提供: test') } })
    await flushPromises()
    expect(w.findAll('[data-testid="build-info"] div').map((d) => d.text())).toEqual([
      'バージョン: 1.6.1/build.abc1234',
      'サウンド提供: test',
      'OS: Debian',
      'ホスト名: range-pc',
      'CPU: EPYC',
    ])
    expect(w.findAll('h3').map((e) => e.text())).toEqual(['ビルド・調査情報', 'オープンソースライセンス'])
    await w.find('button').trigger('click')
    await flushPromises()
    expect(calls).toContain('main.App.CheckLatestVersion')
  })

  it('selects a notice, shows it read-only, opens its address, and deselects on a second click', async () => {
    const w = mount(AboutPanel, { attachTo: document.body })
    await flushPromises()
    const names = w.findAll('.names li')
    expect(names.map((n) => n.text())).toEqual(['SDL2', 'SQLite'])
    await names[0]!.trigger('click')
    expect(w.find('.viewer .notice-name').text()).toBe('SDL2')
    const text = w.find('.viewer textarea').element as HTMLTextAreaElement
    expect([text.value, text.readOnly, text.getAttribute('wrap')]).toEqual(['zlib licence', true, 'off'])
    await w.find('.viewer a').trigger('click')
    await flushPromises()
    expect(calls).toContain('runtime.Browser.OpenURL')
    await names[1]!.trigger('click')
    expect(w.find('.viewer .notice-name').text()).toBe('SQLite')
    expect(w.find('.viewer a').exists()).toBe(false)
    await names[1]!.trigger('click')
    expect(w.find('.viewer').exists()).toBe(false)
    w.unmount()
  })

  it('in a dialog shows the build and the notices one tab at a time', async () => {
    const w = mount(AboutPanel, { props: { tabbed: true } })
    await flushPromises()
    const tabs = w.findAll('.tabs button')
    expect(tabs.map((t) => t.text())).toEqual(['ビルド・調査情報', 'オープンソースライセンス'])
    expect(w.find('h3').exists()).toBe(false)
    expect([w.find('.build').exists(), w.find('.licenses').exists()]).toEqual([true, false])
    await tabs[1]!.trigger('click')
    expect([w.find('.build').exists(), w.find('.licenses').exists()]).toEqual([false, true])
    expect(w.findAll('.names li')).toHaveLength(2)
  })

  it.each([
    [JSON.stringify(NOTICES), 2],
    ['', 0],
    ['null', 0],
    ['{"Name":"x"}', 0],
    ['not json', 0],
  ])('reads the notice list %s as %i notices', (json, count) => {
    expect(parseNotices(json)).toHaveLength(count)
  })
})
