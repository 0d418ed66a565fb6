// The match clock as every screen shows it: the period's name and its time left, in warning colours for the
// last 5 minutes and the last minute. The lane counts against the period's end time (its own clock); control
// and view count down the "remaining" a lane reported, from the moment the report arrived, so a range
// computer whose clock is off does not shift what they show.

import { timeMillis } from '../stats/shot_stats'

export type ClockState = 'RUNNING' | 'PAUSED' | 'STOPPED' | ''

export interface MatchClock {
  name: string
  state: ClockState | string
  length: number
  endTime: string
  remaining: number
}

export type ClockLevel = 'normal' | 'warn' | 'alarm' | 'ended' | 'paused'

export const WARN_MS = 5 * 60_000
export const ALARM_MS = 60_000

export function clockActive(clock: MatchClock | null | undefined): clock is MatchClock {
  return Boolean(clock) && (clock!.state === 'RUNNING' || clock!.state === 'PAUSED')
}

// Milliseconds left at `now`. With `reportedAt` (when a lane's report arrived) the report's "remaining"
// counts down from then; without it the end time is used.
export function clockRemaining(clock: MatchClock | null | undefined, now: number, reportedAt?: number): number {
  if (!clockActive(clock)) return 0
  if (clock.state === 'PAUSED') return Math.max(clock.remaining, 0)
  if (reportedAt !== undefined && Number.isFinite(reportedAt)) return Math.max(clock.remaining - (now - reportedAt), 0)
  const end = timeMillis(clock.endTime)
  return Number.isFinite(end) ? Math.max(end - now, 0) : 0
}

// "m:ss" (or "h:mm:ss" from an hour on), counting whole seconds up: 0:00 shows only when time is out.
export function clockText(ms: number): string {
  const total = Math.ceil(Math.max(ms, 0) / 1000)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = String(total % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`
}

export function clockLevel(clock: MatchClock | null | undefined, ms: number): ClockLevel {
  if (!clockActive(clock)) return 'normal'
  if (clock.state === 'PAUSED') return 'paused'
  if (ms <= 0) return 'ended'
  if (ms <= ALARM_MS) return 'alarm'
  if (ms <= WARN_MS) return 'warn'
  return 'normal'
}
