import { describe, expect, it } from 'vitest'
import { applyTrajectoryPoint, emptyTrace, type Trajectory } from '@volara/common'
import { applyTracePoint, emptyTraceBuffer, type TraceBuffer } from './trace_buffer'

const p = (trajStatus: string, x: number, y: number, aiming = true): Trajectory => ({
  tNum: 1,
  aiming,
  ready: true,
  score: 0,
  x,
  y,
  trajStatus,
})
const aim = (n: number, from = 0) => Array.from({ length: n }, (_, i) => p('R', from + i, 2 * (from + i)))

const asText = (points: number[]) => {
  let s = ''
  for (let i = 0; i < points.length; i += 2) s += `${points[i]},${points[i + 1]} `
  return s
}

describe('view trace buffer', () => {
  // The view draws the lane's trace: after every point the buffer must say what the lane's text says.
  it.each([
    ['aim, shot and follow-through', [...aim(3), p('T', 7, 7), p('B', 8, -8), p('B', 9, -9)]],
    [
      'a new aim after a pause starts afresh',
      [...aim(3), p('T', 4, 4), p('B', 5, 5), p('R', 0, 0, false), ...aim(2, 50)],
    ],
    ['aiming again after a shot drops the follow-through', [...aim(2), p('T', 3, 3), p('B', 4, 4), ...aim(2, 10)]],
    ['an unknown status only moves the cross hair', [...aim(2), p('X', 40, 40)]],
    ['a long aim is cut to its newest half and keeps growing', [...aim(500), p('T', 1, 1), ...aim(700, 500)]],
  ])('%s', (_name, points) => {
    const lane = emptyTrace()
    const view = emptyTraceBuffer()
    for (const point of points) {
      applyTrajectoryPoint(lane, point, false)
      applyTracePoint(view, point)
      expect(asText(view.before)).toBe(lane.trajectoryBeforeShot)
      expect(asText(view.after)).toBe(lane.trajectoryAfterShot)
      expect(view.beforeCount).toBe(lane.trajectoryBeforeShotCount)
      expect(view.tail ?? {}).toEqual(lane.trajectoryTail)
    }
  })

  it('only adds points within an epoch, so a drawing can add just the new ones', () => {
    const t: TraceBuffer = emptyTraceBuffer()
    const points = [...aim(950), p('T', 1, 1), p('R', 0, 0, false), ...aim(10)]
    let cuts = 0
    for (const point of points) {
      const before = [...t.before]
      const epoch = t.epoch
      applyTracePoint(t, point)
      if (t.epoch === epoch) expect(t.before.slice(0, before.length)).toEqual(before)
      else cuts++
    }
    // Each aim starts afresh, and the first one is cut once at 900 aiming points.
    expect(cuts).toBe(3)
    expect(t.before.length / 2).toBe(10)
  })
})
