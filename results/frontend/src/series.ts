import type { ConfirmedShot, Series } from '@volara/common'

export interface CurrentSeries {
  title: string
  shots: ConfirmedShot[]
}

// The shots a spectator wants on the face: in sighting, the sighting shots; in the match, the series being
// shot (or the one just completed, until the next shot opens another). Disabled and extra shots stay visible
// where they fell, as on the lane.
export function currentSeries(
  shots: readonly ConfirmedShot[],
  serieses: readonly Series[],
  mode: string,
): CurrentSeries {
  if (mode === 'S') return { title: '試射', shots: shots.filter((s) => s.mode === 'S') }
  const match = shots.filter((s) => s.mode === 'R')
  if (serieses.length === 0) return { title: '本射', shots: match }
  let index = 0
  let filled = 0
  let start = 0
  match.forEach((s, i) => {
    const counted = !s.disabled && !s.extra
    if (counted && filled === (serieses[index]?.shots ?? 0) && index < serieses.length - 1) {
      index += 1
      filled = 0
      start = i
    }
    if (counted) filled += 1
  })
  const id = serieses[index]?.id ?? ''
  return { title: `シリーズ ${id}`, shots: match.slice(start) }
}
