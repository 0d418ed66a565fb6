import { describe, expect, it } from 'vitest'
import {
  FACES,
  faceOf,
  interpolateViewBox,
  nextZoomLevel,
  parseViewBox,
  ringLabels,
  spectatorViewBox,
  zoomViewBox,
} from './faces'

describe('faces', () => {
  it.each([
    ['BP', 10, 7775, 575, 250, 20, 225],
    ['Rifle_10m', 9, 2275, 275, 25, 10, 225],
    ['BR', 9, 3220, 420, 70, 10, 480],
  ] as const)(
    '%s has %i rings from %i to %i, inner %i, outline %i, hit %i',
    (type, count, outer, last, inner, width, hit) => {
      const f = FACES[type]
      expect(f.rings).toHaveLength(count)
      expect(f.rings[0]).toEqual({ radius: outer, ring: 1, dark: false })
      expect(f.rings.at(-1)!.radius).toBe(last)
      expect(f.inner.radius).toBe(inner)
      expect(f.outlineWidth).toBe(width)
      expect(f.shotRadius).toBe(hit)
      // Drawn from the largest inwards, one ring step apart.
      for (let i = 1; i < f.rings.length; i++) expect(f.rings[i - 1].radius - f.rings[i].radius).toBe(f.ringStep)
    },
  )

  it.each([
    ['BP', 6, 'black', 'navajowhite'],
    ['Rifle_10m', 3, 'navajowhite', 'black'],
    ['BR', 3, 'navajowhite', 'black'],
  ] as const)('%s: the first %i rings are light, the rest dark; ten %s outlined %s', (type, light, fill, stroke) => {
    const f = FACES[type]
    expect(f.rings.filter((r) => !r.dark).map((r) => r.ring)).toEqual(Array.from({ length: light }, (_, i) => i + 1))
    expect(f.inner.fill).toBe(fill)
    expect(f.inner.stroke).toBe(stroke)
  })

  it.each([
    ['BP', [-7375, 200], [7375, 200], [0, -7175], [0, 7575]],
    ['Rifle_10m', [-2150, 70], [2150, 70], [0, -2080], [0, 2220]],
    ['BR', [-3045, 100], [3045, 100], [0, -2945], [0, 3145]],
  ] as const)('%s places ring 1 on the four axes', (type, ...points) => {
    const ones = ringLabels(FACES[type]).filter((l) => l.text === '1')
    expect(ones.map((l) => [l.x, l.y])).toEqual(points)
    expect(ones.every((l) => l.fill === 'black')).toBe(true)
  })

  it.each([
    ['BP', ['1', '2', '3', '4', '5', '6'], ['7', '8']],
    ['Rifle_10m', ['1', '2', '3'], ['4', '5', '6', '7', '8']],
    ['BR', ['1', '2', '3'], ['4', '5', '6', '7', '8']],
  ] as const)('%s numbers black and light rings, never the innermost', (type, black, light) => {
    const labels = ringLabels(FACES[type])
    const texts = (fill: string) => [...new Set(labels.filter((l) => l.fill === fill).map((l) => l.text))]
    expect(texts('black')).toEqual(black)
    expect(texts('navajowhite')).toEqual(light)
    expect(labels).toHaveLength((black.length + light.length) * 4)
  })

  it('places the pistol ring 8 number halfway to ring 9', () => {
    const eight = ringLabels(FACES.BP).find((l) => l.text === '8' && l.x > 0)!
    expect(eight).toEqual({ text: '8', x: 1775, y: 200, fill: 'navajowhite' })
  })

  it('cycles through the zoom levels and back to the first', () => {
    const f = FACES.BP
    const seen = [0, 1, 2, 3].reduce<number[]>((acc) => [...acc, nextZoomLevel(f, acc.at(-1) ?? -1)], [])
    expect(seen).toEqual([0, 1, 2, 0])
    expect(seen.map((l) => zoomViewBox(f, l))).toEqual([
      '-8000 -8000 16000 16000',
      '-4500 -4500 9000 9000',
      '-2500 -2500 5000 5000',
      '-8000 -8000 16000 16000',
    ])
    expect(zoomViewBox(FACES.BR, 2)).toBe('-800 -800 1600 1600')
  })

  it('knows only the three faces', () => {
    expect(faceOf('BR')?.type).toBe('BR')
    expect(faceOf('')).toBeUndefined()
    expect(faceOf('toString')).toBeUndefined()
    expect(faceOf(undefined)).toBeUndefined()
  })
})

describe('spectator zoom', () => {
  it.each([
    ['BP', { x: 2000, y: -500 }, '-3500 -3500 7000 7000'],
    ['BP', { x: 0, y: 0 }, '-1500 -1500 3000 3000'],
    ['Rifle_10m', { x: -100, y: 900 }, '-2400 -2400 4800 4800'],
    ['BP', { x: 2000, y: 0, noCoordinate: true }, '-5000 -5000 10000 10000'],
    ['BR', null, '-2000 -2000 4000 4000'],
  ] as const)('%s with %o shows %s', (type, shot, box) => {
    expect(spectatorViewBox(FACES[type], shot)).toBe(box)
  })

  it('moves between squares linearly and stops at the end', () => {
    const from = parseViewBox('-1400 -1400 2800 2800')
    const to = parseViewBox('-2400 -2400 4800 4800')
    expect(interpolateViewBox(from, to, 0.5)).toEqual({ x: -1900, y: -1900, width: 3800, height: 3800 })
    expect(interpolateViewBox(from, to, 2)).toEqual(to)
  })
})
