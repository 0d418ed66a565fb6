import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useAnimatedViewBox } from './animated_view_box'

describe('useAnimatedViewBox', () => {
  afterEach(() => vi.useRealTimers())

  it('glides from the start square to the target in half a second and can jump back at once', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] })
    let api!: ReturnType<typeof useAnimatedViewBox>
    mount(
      defineComponent({
        setup() {
          api = useAnimatedViewBox('-2000 -2000 4000 4000')
          return () => h('div')
        },
      }),
    )
    api.moveTo('-1400 -1400 2800 2800', '-2400 -2400 4800 4800')
    expect(api.viewBox.value).toBe('-1400 -1400 2800 2800')
    vi.advanceTimersByTime(250)
    const half = api.viewBox.value.split(' ').map(Number)
    expect(half[0]).toBeLessThan(-1400)
    expect(half[0]).toBeGreaterThan(-2400)
    vi.advanceTimersByTime(400)
    expect(api.viewBox.value).toBe('-2400 -2400 4800 4800')
    api.moveTo('-1400 -1400 2800 2800', '-3000 -3000 6000 6000')
    api.set('-2000 -2000 4000 4000')
    vi.advanceTimersByTime(600)
    expect(api.viewBox.value).toBe('-2000 -2000 4000 4000')
  })
})
