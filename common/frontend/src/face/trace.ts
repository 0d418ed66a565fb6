// The aiming trace drawn over a face. Points are kept as SVG point text ("x,-y " per point) because that is
// what the polyline takes, and a long trace is redrawn many times a second.
import type { ConfirmedShot, Trajectory } from '../types'

// A trace that reaches this many aiming points is cut back to its newest half, so a shooter who aims for
// minutes does not grow the drawing without end.
export const TRACE_LIMIT = 900
export const TRACE_KEEP = 450
export const TRACE_HIGHLIGHT_POINTS = 30

export interface TracePoint {
  x?: number
  y?: number
}

export interface TraceState {
  aiming: boolean
  ready: boolean
  trajectoryBeforeShot: string
  trajectoryBeforeShotCount: number
  trajectoryAfterShot: string
  trajectoryTail: TracePoint
}

export function emptyTrace(): TraceState {
  return {
    aiming: false,
    ready: false,
    trajectoryBeforeShot: '',
    trajectoryBeforeShotCount: 0,
    trajectoryAfterShot: '',
    trajectoryTail: {},
  }
}

export function pointText(x: number, y: number): string {
  return `${x},${-y} `
}

function dropOldestPoints(text: string, count: number): string {
  let at = 0
  for (let i = 0; i < count; i++) {
    const space = text.indexOf(' ', at)
    if (space < 0) return ''
    at = space + 1
  }
  return text.slice(at)
}

export function lastPoints(text: string, count: number): string {
  let at = text.length
  // Each point ends with a space; step back over `count` of them.
  for (let i = 0; i < count; i++) {
    const space = text.lastIndexOf(' ', at - 2)
    if (space < 0) return text
    at = space + 1
  }
  return text.slice(at)
}

export function clearTrace(t: TraceState): void {
  t.trajectoryBeforeShot = ''
  t.trajectoryAfterShot = ''
  t.trajectoryBeforeShotCount = 0
}

// Applies one point from the target. Mutates in place so it works on a store's reactive state.
// `keepReady` is false for the spectator view, which does not show the READY bar.
export function applyTrajectoryPoint(t: TraceState, p: Trajectory, keepReady = true): void {
  if (p.aiming) {
    t.trajectoryTail = { x: p.x, y: -p.y }
    if (!t.aiming) {
      clearTrace(t)
      t.aiming = true
    }
    const point = pointText(p.x, p.y)
    switch (p.trajStatus) {
      case 'R':
        t.trajectoryBeforeShot += point
        t.trajectoryAfterShot = ''
        t.trajectoryBeforeShotCount += 1
        if (t.trajectoryBeforeShotCount >= TRACE_LIMIT) {
          t.trajectoryBeforeShot = dropOldestPoints(t.trajectoryBeforeShot, TRACE_LIMIT - TRACE_KEEP)
          t.trajectoryBeforeShotCount = TRACE_KEEP
        }
        break
      case 'T':
        t.trajectoryBeforeShot += point
        t.trajectoryAfterShot += point
        break
      case 'B':
        t.trajectoryAfterShot += point
        break
      default:
        break
    }
  } else {
    // The last trace stays visible until something clears it; only the cross hair goes.
    t.aiming = false
    t.trajectoryTail = {}
  }
  if (keepReady) t.ready = p.ready
}

// A new aim (a point of status "R") makes the latest shot disappear from the face.
export function startsNewAim(p: Trajectory): boolean {
  return p.aiming && p.trajStatus === 'R'
}

// The recent hits drawn in gray: the newest run of shots in the current mode, at most 10 of them; disabled shots
// are skipped and do not use up a place. None while the shooter aims.
export function recentHits<S extends Pick<ConfirmedShot, 'mode' | 'disabled'>>(
  shotList: readonly S[] | null | undefined,
  mode: string,
  aiming: boolean,
): S[] {
  if (aiming || !shotList) return []
  const taken: S[] = []
  for (let i = shotList.length - 1; i >= 0 && taken.length < 10; i--) {
    const shot = shotList[i]
    if (shot.mode !== mode) break
    if (!shot.disabled) taken.push(shot)
  }
  return taken.reverse()
}
