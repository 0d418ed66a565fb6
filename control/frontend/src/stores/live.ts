// Pure rules of the live lane state, kept apart from the store so they can be checked on their own.
import type { ConfirmedShot, TargetInfo } from '@volara/common'

export const STALE_AFTER_MS = 3000
export const SWEEP_EVERY_MS = 1000

export interface TargetWarnings {
  tNum: number
  noNetworkConnection: boolean
  noTargetConnection: boolean
  noEvent: boolean
  matchStarted: boolean
  hasShots: boolean
}

export function warningsOf(tNum: number, info: TargetInfo | undefined): TargetWarnings {
  if (!info) {
    return { tNum, noNetworkConnection: true, noTargetConnection: false, noEvent: false, matchStarted: false, hasShots: false }
  }
  return {
    tNum,
    noNetworkConnection: false,
    noTargetConnection: info.conStatus !== 'CONNECTED',
    noEvent: !info.eCd,
    matchStarted: (info.mShots ?? 0) > 0,
    hasShots: (info.allShots ?? 0) > 0,
  }
}

// Milliseconds since the epoch of an RFC 3339 time (any number of fraction digits); undefined for the
// zero time or text that is not a time.
export function parseTimestamp(text: string | undefined | null): number | undefined {
  if (!text) return undefined
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i.exec(text.trim())
  if (!m) return undefined
  const fraction = m[2] ? m[2].slice(0, 4).padEnd(4, '0') : ''
  const ms = Date.parse(`${m[1]}${fraction}${m[3]!.toUpperCase()}`)
  if (!Number.isFinite(ms) || ms <= Date.UTC(1, 0, 2)) return undefined
  return ms
}

export function isStale(info: TargetInfo, now: number): boolean {
  const at = parseTimestamp(info.timestamp)
  return at !== undefined && now - at > STALE_AFTER_MS
}

// A shot that is already in the list (same id) is replaced where it stands; a new one goes at the end.
export function mergeShot(list: ConfirmedShot[], shot: ConfirmedShot): ConfirmedShot[] {
  const i = list.findIndex((s) => s.sId === shot.sId)
  if (i < 0) return [...list, shot]
  const next = list.slice()
  next[i] = shot
  return next
}

// Keeps a list of target numbers ascending and without repeats.
export function withTarget(list: readonly number[], t: number, ticked: boolean): number[] {
  const set = new Set(list)
  if (ticked) set.add(t)
  else set.delete(t)
  return [...set].sort((a, b) => a - b)
}
