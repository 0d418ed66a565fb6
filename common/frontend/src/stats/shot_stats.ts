// Shot statistics on the page: the twin of the back end's common/stats module, checked against the same
// table of cases (common/stats/testdata/shot_stats_cases.json). Positions arrive in hundredths of a
// millimetre and scores in hundredths of a ring; the figures are in millimetres, rings and seconds.
//
// A group is the counted (neither disabled nor extra) match shots: all of them, or the current series'.
// Every shot of a group is in the score figures, only shots with a position in the position figures, and
// only shots the target delivered in the time figures (a zero inserted by hand carries its insertion time).

import type { ConfirmedShot, Series } from '../types'

export interface GroupStats {
  shots: number
  placedShots: number
  mpiX: number
  mpiY: number
  extremeSpread: number
  meanRadius: number
  averageScore: number
  intervals: number
  meanInterval: number
  lastInterval: number
}

export interface ShotStats {
  match: GroupStats
  series: GroupStats
  seriesId: string
}

type StatShot = Pick<ConfirmedShot, 'x' | 'y' | 'cScore' | 'mode' | 'timestamp'> &
  Partial<Pick<ConfirmedShot, 'disabled' | 'extra' | 'noCoordinate' | 'manual'>>

const PER_MM = 100
const PER_RING = 100
const SHOTS_PER_GROUP = 10

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i

// Milliseconds since 1970 of an RFC 3339 time with up to nine fraction digits (Date.parse keeps only three
// and reads the zero time of year 1 oddly); NaN when the text is not such a time or is the zero time.
export function timeMillis(text: string | undefined | null): number {
  const m = RFC3339.exec(text ?? '')
  if (!m) return NaN
  const [, y, mo, d, h, mi, s, frac, zone] = m
  if (Number(y) <= 1) return NaN
  let ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s))
  if (frac) ms += Number(frac) * 1000
  if (zone.toUpperCase() !== 'Z') {
    const sign = zone[0] === '-' ? -1 : 1
    ms -= sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6))) * 60000
  }
  return ms
}

function inMatch(s: StatShot): boolean {
  return !s.disabled && !s.extra && s.mode === 'R'
}

export function emptyGroupStats(): GroupStats {
  return {
    shots: 0,
    placedShots: 0,
    mpiX: 0,
    mpiY: 0,
    extremeSpread: 0,
    meanRadius: 0,
    averageScore: 0,
    intervals: 0,
    meanInterval: 0,
    lastInterval: 0,
  }
}

export function computeGroup(group: readonly StatShot[]): GroupStats {
  const g = emptyGroupStats()
  g.shots = group.length
  if (group.length === 0) return g
  g.averageScore = group.reduce((sum, s) => sum + s.cScore, 0) / group.length / PER_RING

  const placed = group.filter((s) => !s.noCoordinate)
  g.placedShots = placed.length
  if (placed.length > 0) {
    const mx = placed.reduce((sum, s) => sum + s.x, 0) / placed.length
    const my = placed.reduce((sum, s) => sum + s.y, 0) / placed.length
    let radius = 0
    let spread = 0
    placed.forEach((a, i) => {
      radius += Math.hypot(a.x - mx, a.y - my)
      for (const b of placed.slice(i + 1)) spread = Math.max(spread, Math.hypot(a.x - b.x, a.y - b.y))
    })
    g.mpiX = mx / PER_MM
    g.mpiY = my / PER_MM
    g.meanRadius = radius / placed.length / PER_MM
    g.extremeSpread = spread / PER_MM
  }

  const times = group
    .filter((s) => !s.manual)
    .map((s) => timeMillis(s.timestamp))
    .filter((t) => Number.isFinite(t))
  if (times.length > 1) {
    g.intervals = times.length - 1
    g.lastInterval = (times[times.length - 1] - times[times.length - 2]) / 1000
    g.meanInterval = (times[times.length - 1] - times[0]) / 1000 / g.intervals
  }
  return g
}

export function matchShots<T extends StatShot>(shots: readonly T[] | null | undefined): T[] {
  return (shots ?? []).filter(inMatch)
}

// The counted match shots of the series being shot and its id; past the event's series (or without any)
// the shots are taken in tens, as the score report groups them.
export function currentSeriesShots<T extends StatShot>(
  shots: readonly T[] | null | undefined,
  serieses: readonly Series[] | null | undefined,
): { shots: T[]; seriesId: string } {
  const match = matchShots(shots)
  if (match.length === 0) return { shots: [], seriesId: '' }
  const last = match.length - 1
  let begin = 0
  for (const series of serieses ?? []) {
    if (series.shots <= 0) continue
    const end = begin + series.shots
    if (last < end) return { shots: match.slice(begin), seriesId: series.id }
    begin = end
  }
  begin += Math.floor((last - begin) / SHOTS_PER_GROUP) * SHOTS_PER_GROUP
  return { shots: match.slice(begin), seriesId: '' }
}

export function computeShotStats(
  shots: readonly StatShot[] | null | undefined,
  serieses: readonly Series[] | null | undefined,
): ShotStats {
  const series = currentSeriesShots(shots, serieses)
  return { match: computeGroup(matchShots(shots)), series: computeGroup(series.shots), seriesId: series.seriesId }
}
