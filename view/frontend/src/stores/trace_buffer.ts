// A lane's aiming trace as the spectators' screen keeps it. The rules are the lane's (applyTrajectoryPoint in
// the shared kit), but the points are kept as flat arrays of drawing coordinates instead of SVG point text: with
// sixty lanes streaming, a frame must draw only the points that arrived since the last one, and never parse or
// copy a whole trace.
import { TRACE_KEEP, TRACE_LIMIT, type Trajectory } from '@volara/common'

export interface TraceBuffer {
  aiming: boolean
  // x0, y0, x1, y1, … in drawing coordinates (y pointing down).
  before: number[]
  // Points of status "R" in `before`.
  beforeCount: number
  after: number[]
  // The last point while aiming (the cross hair), in drawing coordinates.
  tail: { x: number; y: number } | null
  // Counts every removal of points (a clear, a cut back to the newest half): a drawing that holds what it drew
  // of an earlier epoch starts again instead of adding to it.
  epoch: number
}

export function emptyTraceBuffer(): TraceBuffer {
  return { aiming: false, before: [], beforeCount: 0, after: [], tail: null, epoch: 0 }
}

export function clearTraceBuffer(t: TraceBuffer): void {
  t.before = []
  t.after = []
  t.beforeCount = 0
  t.epoch++
}

// One point from the target, as the lane applies it (the view keeps no READY flag).
export function applyTracePoint(t: TraceBuffer, p: Trajectory): void {
  if (!p.aiming) {
    // The last trace stays visible until something clears it; only the cross hair goes.
    t.aiming = false
    t.tail = null
    return
  }
  const x = p.x
  const y = -p.y
  t.tail = { x, y }
  if (!t.aiming) {
    clearTraceBuffer(t)
    t.aiming = true
  }
  switch (p.trajStatus) {
    case 'R':
      t.before.push(x, y)
      if (t.after.length > 0) t.after = []
      t.beforeCount += 1
      if (t.beforeCount >= TRACE_LIMIT) {
        t.before.splice(0, 2 * (TRACE_LIMIT - TRACE_KEEP))
        t.beforeCount = TRACE_KEEP
        t.epoch++
      }
      break
    case 'T':
      t.before.push(x, y)
      t.after.push(x, y)
      break
    case 'B':
      t.after.push(x, y)
      break
    default:
      break
  }
}
