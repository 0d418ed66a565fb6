// Texts and colours of the shot-log table.
import type { ConfirmedShot } from '@volara/common'

export const SHOT_TARGET_TEXT: Record<string, string> = {
  BP: 'Pistol(10m)',
  Rifle_10m: 'Rifle(10m)',
  BR: 'Rifle(BR)',
}

export const EXTRA_SHOT_COLOUR = '#2e7d32'
export const DISABLED_SHOT_COLOUR = '#c62828'

export function shotScoreText(cScore: number): string {
  return (cScore / 100).toFixed(1)
}

// The position as two cells, "x," and "y"; a shot the target could not place has none.
export function coordinateTexts(shot: Pick<ConfirmedShot, 'x' | 'y' | 'noCoordinate'>): [string, string] {
  return shot.noCoordinate ? ['', ''] : [`${shot.x},`, `${shot.y}`]
}

// A disabled shot counts for nothing, extra or not, so red wins.
export function shotColour(shot: Pick<ConfirmedShot, 'disabled' | 'extra'>): string | undefined {
  if (shot.disabled) return DISABLED_SHOT_COLOUR
  if (shot.extra) return EXTRA_SHOT_COLOUR
  return undefined
}

// The highlighted row after Up (-1) or Down (+1), among `count` rows on screen; none highlighted starts at the
// first or the last row.
export function movedHighlight(index: number | undefined, step: -1 | 1, count: number): number | undefined {
  if (count === 0) return undefined
  if (index === undefined) return step > 0 ? 0 : count - 1
  return Math.min(count - 1, Math.max(0, index + step))
}
