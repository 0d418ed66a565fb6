// When a lane counts as gone: a running lane reports several times a second, so one silent for three
// seconds has lost its network or stopped. Control and view judge it by the same rule and read the back
// end's arrival times the same way.
import type { TargetInfo } from '../types'

export const STALE_AFTER_MS = 3000
// How often the stores look for silent lanes.
export const SWEEP_EVERY_MS = 1000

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

// Whether something last heard of at `heardAt` has been silent too long by `now`.
export function isSilent(heardAt: number, now: number): boolean {
  return now - heardAt > STALE_AFTER_MS
}

// A lane whose report carries no readable arrival time is never judged stale by it.
export function isStale(info: TargetInfo, now: number): boolean {
  const at = parseTimestamp(info.timestamp)
  return at !== undefined && isSilent(at, now)
}
