import { describe, expect, it } from 'vitest'
import {
  DISABLED_SHOT_COLOUR,
  EXTRA_SHOT_COLOUR,
  SHOT_TARGET_TEXT,
  coordinateTexts,
  movedHighlight,
  shotColour,
  shotScoreText,
} from './shot_log'

describe('shot log', () => {
  it.each([
    [1040, '10.4'],
    [1000, '10.0'],
    [0, '0.0'],
    [965, '9.7'],
  ])('score %d', (score, want) => expect(shotScoreText(score)).toBe(want))

  it.each<[number, number, boolean, [string, string]]>([
    [-125, 340, false, ['-125,', '340']],
    [0, 0, false, ['0,', '0']],
    [12, 34, true, ['', '']],
  ])('position %d %d', (x, y, noCoordinate, want) => expect(coordinateTexts({ x, y, noCoordinate })).toEqual(want))

  it.each<[boolean, boolean, string | undefined]>([
    [false, false, undefined],
    [false, true, EXTRA_SHOT_COLOUR],
    [true, false, DISABLED_SHOT_COLOUR],
    [true, true, DISABLED_SHOT_COLOUR],
  ])('colour disabled=%s extra=%s', (disabled, extra, want) => expect(shotColour({ disabled, extra })).toBe(want))

  it('names the faces', () => {
    expect([SHOT_TARGET_TEXT.BP, SHOT_TARGET_TEXT.Rifle_10m, SHOT_TARGET_TEXT.BR]).toEqual([
      'Pistol(10m)',
      'Rifle(10m)',
      'Rifle(BR)',
    ])
  })

  it.each<[number | undefined, -1 | 1, number, number | undefined]>([
    [undefined, 1, 5, 0],
    [undefined, -1, 5, 4],
    [2, 1, 5, 3],
    [2, -1, 5, 1],
    [4, 1, 5, 4],
    [0, -1, 5, 0],
    [undefined, 1, 0, undefined],
  ])('highlight from %s by %d among %d', (index, step, count, want) =>
    expect(movedHighlight(index, step, count)).toBe(want),
  )
})
