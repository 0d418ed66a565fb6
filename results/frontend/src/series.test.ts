import { describe, expect, it } from 'vitest'
import type { ConfirmedShot } from '@volara/common'
import { currentSeries } from './series'

function shot(id: string, mode: 'S' | 'R', over: Partial<ConfirmedShot> = {}): ConfirmedShot {
  return {
    tNum: 1,
    sId: id,
    cScore: 1000,
    oScore: 1000,
    x: 0,
    y: 0,
    mode,
    targetType: 'BP',
    timestamp: '',
    disabled: false,
    innerTen: false,
    illegal: false,
    noCoordinate: false,
    manual: false,
    extra: false,
    mShotNum: 0,
    sShotNum: 0,
    mShotCount: 0,
    sShotCount: 0,
    ...over,
  }
}

const SERIES = [
  { id: 'S1', shots: 2, stageId: 'm' },
  { id: 'S2', shots: 2, stageId: 'm' },
]

describe('currentSeries', () => {
  it.each([
    ['sighting shows the sighting shots', [shot('a', 'S'), shot('b', 'R'), shot('c', 'S')], 'S', '試射', ['a', 'c']],
    ['the first series while it fills', [shot('s', 'S'), shot('a', 'R')], 'R', 'シリーズ S1', ['a']],
    ['a completed series stays until the next shot', [shot('a', 'R'), shot('b', 'R')], 'R', 'シリーズ S1', ['a', 'b']],
    [
      'the next shot opens the next series',
      [shot('a', 'R'), shot('b', 'R'), shot('c', 'R')],
      'R',
      'シリーズ S2',
      ['c'],
    ],
    [
      'disabled and extra shots do not fill a series but stay visible',
      [shot('a', 'R'), shot('d', 'R', { disabled: true }), shot('e', 'R', { extra: true }), shot('b', 'R')],
      'R',
      'シリーズ S1',
      ['a', 'd', 'e', 'b'],
    ],
    [
      'shots past the last series stay in it',
      [1, 2, 3, 4, 5].map((n) => shot(String(n), 'R')),
      'R',
      'シリーズ S2',
      ['3', '4', '5'],
    ],
  ])('%s', (_why, shots, mode, title, ids) => {
    const got = currentSeries(shots, SERIES, mode)
    expect(got.title).toBe(title)
    expect(got.shots.map((s) => s.sId)).toEqual(ids)
  })
})
