import { describe, expect, it } from 'vitest'
import type { Trajectory } from '../types'
import { applyTrajectoryPoint, clearTrace, emptyTrace, lastPoints, pointText, recentHits, startsNewAim } from './trace'

function pt(x: number, y: number, trajStatus = 'R', aiming = true, ready = true): Trajectory {
  return { tNum: 0, aiming, ready, score: 0, x, y, trajStatus }
}

describe('trace', () => {
  it('writes points as x,-y with a trailing space', () => {
    expect(pointText(120, 340)).toBe('120,-340 ')
    expect(pointText(-5, -7)).toBe('-5,7 ')
    expect(pointText(0, 0)).toBe('0,0 ')
  })

  it('splits a shot into before-shot and follow-through', () => {
    const t = emptyTrace()
    for (const p of [pt(1, 1), pt(2, 2), pt(3, 3, 'T'), pt(4, 4, 'B'), pt(5, 5, 'X'), pt(6, 6, 'B')])
      applyTrajectoryPoint(t, p)
    expect(t.trajectoryBeforeShot).toBe('1,-1 2,-2 3,-3 ')
    expect(t.trajectoryAfterShot).toBe('3,-3 4,-4 6,-6 ')
    expect(t.trajectoryBeforeShotCount).toBe(2)
    expect(t.trajectoryTail).toEqual({ x: 6, y: -6 })
    expect(t.aiming).toBe(true)
  })

  it('keeps the last trace when aiming ends and starts afresh with the next aim', () => {
    const t = emptyTrace()
    applyTrajectoryPoint(t, pt(1, 1))
    applyTrajectoryPoint(t, pt(0, 0, '', false, false))
    expect(t.trajectoryBeforeShot).toBe('1,-1 ')
    expect(t.trajectoryTail).toEqual({})
    expect(t.aiming).toBe(false)
    expect(t.ready).toBe(false)
    applyTrajectoryPoint(t, pt(9, 9, 'B'))
    expect(t.trajectoryBeforeShot).toBe('')
    expect(t.trajectoryAfterShot).toBe('9,-9 ')
  })

  it('an aiming point empties the follow-through of the previous shot', () => {
    const t = emptyTrace()
    for (const p of [pt(1, 1, 'T'), pt(2, 2, 'B'), pt(3, 3)]) applyTrajectoryPoint(t, p)
    expect(t.trajectoryAfterShot).toBe('')
  })

  it('cuts a trace reaching 900 aiming points to its newest 450 and keeps growing', () => {
    const t = emptyTrace()
    for (let i = 1; i <= 899; i++) applyTrajectoryPoint(t, pt(i, 0))
    expect(t.trajectoryBeforeShotCount).toBe(899)
    applyTrajectoryPoint(t, pt(900, 0))
    expect(t.trajectoryBeforeShotCount).toBe(450)
    const points = t.trajectoryBeforeShot.trim().split(' ')
    expect(points).toHaveLength(450)
    expect(points[0]).toBe('451,0')
    expect(points.at(-1)).toBe('900,0')
    applyTrajectoryPoint(t, pt(901, 0))
    expect(t.trajectoryBeforeShotCount).toBe(451)
    expect(t.trajectoryBeforeShot.endsWith('901,0 ')).toBe(true)
  })

  it('the spectator view keeps no ready flag', () => {
    const t = emptyTrace()
    applyTrajectoryPoint(t, pt(1, 1, 'R', true, true), false)
    expect(t.ready).toBe(false)
  })

  it('clearing empties both texts and the count', () => {
    const t = emptyTrace()
    applyTrajectoryPoint(t, pt(1, 1, 'T'))
    clearTrace(t)
    expect([t.trajectoryBeforeShot, t.trajectoryAfterShot, t.trajectoryBeforeShotCount]).toEqual(['', '', 0])
  })

  it.each([
    ['1,1 2,2 3,3 ', 2, '2,2 3,3 '],
    ['1,1 2,2 ', 30, '1,1 2,2 '],
    ['', 30, ''],
  ])('last points of "%s" (%i) are "%s"', (text, n, tail) => {
    expect(lastPoints(text, n)).toBe(tail)
  })

  it('a new aim is an aiming point of status R', () => {
    expect(startsNewAim(pt(0, 0, 'R'))).toBe(true)
    expect(startsNewAim(pt(0, 0, 'T'))).toBe(false)
    expect(startsNewAim(pt(0, 0, 'R', false))).toBe(false)
  })
})

describe('recentHits', () => {
  const shot = (id: number, mode = 'R', disabled = false) => ({ id, mode, disabled })

  it('takes at most 10 enabled shots of the current mode and stops at a mode change', () => {
    const list = [shot(1, 'R'), shot(2, 'S'), ...Array.from({ length: 11 }, (_, i) => shot(3 + i, 'R', i === 9))]
    expect(recentHits(list, 'R', false).map((s) => s.id)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 13])
    expect(recentHits([shot(1, 'R'), shot(2, 'S'), shot(3, 'R')], 'R', false).map((s) => s.id)).toEqual([3])
    expect(recentHits([shot(1, 'S')], 'R', false)).toEqual([])
  })

  it('is empty while aiming or without a list', () => {
    expect(recentHits([shot(1)], 'R', true)).toEqual([])
    expect(recentHits(undefined, 'R', false)).toEqual([])
  })
})
