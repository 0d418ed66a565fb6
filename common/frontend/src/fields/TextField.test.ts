import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TextField from './TextField.vue'

describe('TextField', () => {
  it('gives no value when cleared and a number in a number field', async () => {
    const w = mount(TextField, { props: { type: 'number', modelValue: 5 } })
    const input = w.find('input')
    expect(input.element.value).toBe('5')
    await input.setValue('12')
    await input.setValue('')
    expect(w.emitted('update:modelValue')).toEqual([[12], [undefined]])
  })

  it('keeps what is typed in a number field while it is not a number yet', async () => {
    const w = mount(TextField, { props: { type: 'number', modelValue: undefined } })
    const input = w.find('input')
    await input.setValue('1a')
    await w.setProps({ modelValue: Number.NaN })
    expect(input.element.value).toBe('1a')
    await w.setProps({ modelValue: 3 })
    expect(input.element.value).toBe('3')
  })

  it('keeps Backspace and Delete from the surrounding dialog and reports Enter', async () => {
    const seen: string[] = []
    const host = document.createElement('div')
    host.addEventListener('keydown', (e) => seen.push(e.key))
    document.body.appendChild(host)
    const w = mount(TextField, { attachTo: host })
    const input = w.find('input')
    for (const key of ['Backspace', 'Delete', 'Enter', 'Escape']) await input.trigger('keydown', { key })
    expect(seen).toEqual(['Enter', 'Escape'])
    expect(w.emitted('enter')).toHaveLength(1)
    w.unmount()
  })

  it('offers its button with its own enabled state', async () => {
    const w = mount(TextField, { props: { buttonText: '追加', buttonDisabled: true } })
    expect(w.find('button').attributes('disabled')).toBeDefined()
    await w.setProps({ buttonDisabled: false })
    await w.find('button').trigger('click')
    expect(w.emitted('button')).toHaveLength(1)
  })
})
