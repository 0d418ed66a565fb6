import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import MessageDialog from './MessageDialog.vue'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

async function open(props: Record<string, unknown>) {
  wrapper = mount(MessageDialog, { props: { show: true, ...props }, attachTo: document.body })
  await nextTick()
  await nextTick()
  const box = document.querySelector('.volara-message-dialog') as HTMLElement
  return { w: wrapper, box }
}

function key(el: HTMLElement, k: string) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))
}

describe('MessageDialog', () => {
  it('takes the focus when it opens', async () => {
    const { box } = await open({ title: 'アプリケーションの終了', primaryText: 'はい', secondaryText: 'いいえ' })
    expect(document.activeElement).toBe(box)
    expect(box.textContent).toContain('アプリケーションの終了')
  })

  it.each([
    ['Enter', 'primary'],
    ['Escape', 'secondary'],
    ['Backspace', 'secondary'],
    ['Delete', 'secondary'],
  ])('%s acts as the %s button and closes', async (k, action) => {
    const { w, box } = await open({ primaryText: 'はい', secondaryText: 'いいえ' })
    key(box, k)
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining([action, 'update:show']))
    expect(w.emitted('update:show')).toEqual([[false]])
  })

  it('ignores keys of buttons that are hidden or disabled', async () => {
    const { w, box } = await open({ primaryText: 'はい', primaryDisabled: true })
    key(box, 'Enter')
    key(box, 'Escape')
    expect(w.emitted('primary')).toBeUndefined()
    expect(w.emitted('secondary')).toBeUndefined()
    expect(w.emitted('update:show')).toBeUndefined()
  })

  it('shows the key badges only when asked', async () => {
    const { box } = await open({ primaryText: 'OK', secondaryText: 'CLOSE', badges: true })
    expect([...box.querySelectorAll('.key-badge')].map((b) => b.textContent)).toEqual(['ESC', 'ENTER'])
    wrapper!.unmount()
    document.body.innerHTML = ''
    const plain = await open({ primaryText: 'OK', secondaryText: 'CLOSE' })
    expect(plain.box.querySelectorAll('.key-badge')).toHaveLength(0)
  })

  it('takes the focus again after the delay a screen asks for', async () => {
    vi.useFakeTimers()
    try {
      const { box } = await open({ primaryText: 'OK', refocusMs: 500 })
      const elsewhere = document.createElement('input')
      document.body.appendChild(elsewhere)
      elsewhere.focus()
      vi.advanceTimersByTime(500)
      expect(document.activeElement).toBe(box)
    } finally {
      vi.useRealTimers()
    }
  })
})
