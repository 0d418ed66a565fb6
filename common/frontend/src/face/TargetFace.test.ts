import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TargetFace from './TargetFace.vue'

function attrs(el: Element, ...names: string[]) {
  return names.map((n) => el.getAttribute(n))
}

describe('TargetFace', () => {
  it('draws nothing without a known face', () => {
    expect(
      mount(TargetFace, { props: { targetType: '' } })
        .find('svg')
        .exists(),
    ).toBe(false)
    expect(
      mount(TargetFace, { props: { targetType: 'XX' } })
        .find('svg')
        .exists(),
    ).toBe(false)
  })

  it('draws the pistol rings from the largest inwards with the inner ten last', () => {
    const w = mount(TargetFace, { props: { targetType: 'BP' } })
    const circles = w.findAll('.rings circle').map((c) => c.element)
    expect(circles.map((c) => Number(c.getAttribute('r')))).toEqual([
      7775, 6975, 6175, 5375, 4575, 3775, 2975, 2175, 1375, 575, 250,
    ])
    expect(attrs(circles[0], 'fill', 'stroke')).toEqual(['navajowhite', 'black'])
    expect(attrs(circles[6], 'fill', 'stroke')).toEqual(['black', 'navajowhite'])
    expect(attrs(circles[10], 'fill', 'stroke')).toEqual(['black', 'navajowhite'])
    expect(w.find('.rings').attributes('stroke-width')).toBe('20')
    expect(w.find('svg').attributes('viewBox')).toBe('-8000 -8000 16000 16000')
    expect(w.findAll('.ring-numbers text')).toHaveLength(32)
  })

  it('follows the zoom level or an explicit square', () => {
    expect(
      mount(TargetFace, { props: { targetType: 'Rifle_10m', zoomLevel: 2 } })
        .find('svg')
        .attributes('viewBox'),
    ).toBe('-800 -800 1600 1600')
    expect(
      mount(TargetFace, { props: { targetType: 'BR', viewBox: '-1 -1 2 2' } })
        .find('svg')
        .attributes('viewBox'),
    ).toBe('-1 -1 2 2')
  })

  it('draws recent hits with coordinates only, at (x, -y), and the BR hit size', () => {
    const w = mount(TargetFace, {
      props: {
        targetType: 'BR',
        recentShots: [
          { x: 100, y: 200 },
          { x: 0, y: 0, noCoordinate: true },
        ],
      },
    })
    const hits = w.findAll('.recent-hits circle')
    expect(hits).toHaveLength(1)
    expect(attrs(hits[0].element, 'cx', 'cy', 'r')).toEqual(['100', '-200', '480'])
    expect(w.find('.recent-hits').attributes('stroke-width')).toBe('20')
  })

  it.each([
    [{ x: 10, y: 20 }, 'hit', '#f9a825', null],
    [{ x: 10, y: 20, disabled: true }, 'disabled', 'red', 'D'],
    [{ x: 0, y: 0, noCoordinate: true }, 'unknown', 'blue', '?'],
  ])('marks the latest shot %o as %s', (shot, kind, fill, letter) => {
    const w = mount(TargetFace, { props: { targetType: 'BP', latestShot: shot } })
    const g = w.find('.latest-shot')
    expect(g.attributes('data-kind')).toBe(kind)
    const circle = g.find('circle')
    expect(attrs(circle.element, 'cx', 'cy', 'r', 'stroke', 'stroke-width', 'fill')).toEqual([
      String(shot.x),
      String(-shot.y),
      '225',
      '#333333',
      '30',
      fill,
    ])
    const text = g.find('text')
    expect(text.exists() ? text.text() : null).toBe(letter)
    if (letter) expect(text.attributes('y')).toBe(String(-shot.y + 100))
    expect(g.find('animate').exists()).toBe(kind !== 'hit')
  })

  it('draws the trace and cross hair only when asked, with the last 30 points in lime', () => {
    const before = Array.from({ length: 40 }, (_, i) => `${i},0 `).join('')
    const props = { targetType: 'BP', traceBefore: before, traceAfter: '5,5 ', traceTail: { x: 39, y: 0 } }
    const hidden = mount(TargetFace, { props })
    expect(hidden.find('.trace').exists()).toBe(false)
    expect(hidden.find('.cross-hair').exists()).toBe(false)
    const w = mount(TargetFace, { props: { ...props, showTrace: true } })
    expect(w.find('.trace .before').attributes('points')).toBe(before)
    expect(w.find('.trace .highlight').attributes('points')!.trim().split(' ')).toHaveLength(30)
    expect(w.find('.trace .after').attributes('points')).toBe('5,5 ')
    expect(w.findAll('.cross-hair line').map((l) => attrs(l.element, 'x1', 'y1', 'x2', 'y2'))).toEqual([
      ['-461', '0', '539', '0'],
      ['39', '-500', '39', '500'],
    ])
  })
})
