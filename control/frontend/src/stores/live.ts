// Pure rules of the live lane state, kept apart from the store so they can be checked on their own.
import type { ConfirmedShot, TargetInfo } from '@volara/common'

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
    return {
      tNum,
      noNetworkConnection: true,
      noTargetConnection: false,
      noEvent: false,
      matchStarted: false,
      hasShots: false,
    }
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
