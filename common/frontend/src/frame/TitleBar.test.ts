import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import { installRuntime } from '../bridge/runtime'
import TitleBar from './TitleBar.vue'

describe('TitleBar', () => {
  const calls: string[] = []

  beforeEach(() => {
    calls.length = 0
    installRuntime({
      token: 't',
      fetch: async (url) => {
        calls.push(url)
        return { status: 200, text: async () => '{"result":null}' }
      },
      eventSource: () => ({ onmessage: null, onerror: null, close() {} }),
    })
  })

  function bar() {
    return mount(TitleBar, {
      props: { title: 'Control' },
      slots: { default: () => [h('button', { class: 'menu' }, 'メニュー'), h('span', { class: 'badge' }, 'BROKER')] },
    })
  }

  it('moves the window from the bar and toggles maximised on a double click', async () => {
    const w = bar()
    await w.find('.app-title').trigger('mousedown', { button: 0, detail: 1 })
    await w.find('.badge').trigger('mousedown', { button: 0, detail: 1 })
    await w.find('header').trigger('dblclick')
    await Promise.resolve()
    expect(calls).toEqual([
      '/call/runtime.Window.StartDrag',
      '/call/runtime.Window.StartDrag',
      '/call/runtime.Window.ToggleMaximise',
    ])
    expect(w.find('.app-title').text()).toBe('Control')
  })

  it('leaves its buttons, other mouse buttons and the second press of a double click alone', async () => {
    const w = bar()
    await w.find('.menu').trigger('mousedown', { button: 0, detail: 1 })
    await w.find('.menu').trigger('dblclick')
    await w.find('header').trigger('mousedown', { button: 2, detail: 1 })
    await w.find('header').trigger('mousedown', { button: 0, detail: 2 })
    await Promise.resolve()
    expect(calls).toEqual([])
  })
})
