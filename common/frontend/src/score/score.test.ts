import { describe, expect, it } from 'vitest'
import { innerTenCountText, innerTenMark, scoreText, shotNumberParts, shotNumberText } from './score'

describe('scoreText', () => {
  it.each([
    [1040, 'RING', '10'],
    [1090, 'RING', '10'],
    [900, 'RING', '9'],
    [0, 'RING', '0'],
    [10450, 'RING', '104'],
    [1040, 'DECIMAL', '10.4'],
    [1045, 'DECIMAL', '10.4'],
    [1055, 'DECIMAL', '10.6'],
    [1025, 'DECIMAL', '10.2'],
    [1035, 'DECIMAL', '10.4'],
    [900, 'DECIMAL', '9.0'],
    [0, 'DECIMAL', '0.0'],
    [5, 'DECIMAL', '0.1'],
    [104567, 'DECIMAL', '1045.7'],
    [1040, undefined, '10.4'],
    [1040, '', '10.4'],
  ])('%i under %s reads %s', (score, acc, text) => {
    expect(scoreText(score, acc)).toBe(text)
  })

  it('reads a missing score as zero', () => {
    expect(scoreText(undefined, 'RING')).toBe('0')
    expect(scoreText(null, 'DECIMAL')).toBe('0.0')
  })
})

describe('inner tens', () => {
  it.each([
    [true, 'RING', 'x'],
    [true, 'DECIMAL', ''],
    [false, 'RING', ''],
    [true, undefined, ''],
  ])('mark for %s under %s is "%s"', (flag, acc, mark) => {
    expect(innerTenMark(flag, acc)).toBe(mark)
  })

  it('counts only under RING', () => {
    expect(innerTenCountText(3, 'RING')).toBe('(3x)')
    expect(innerTenCountText(undefined, 'RING')).toBe('(0x)')
    expect(innerTenCountText(3, 'DECIMAL')).toBe('')
  })
})

describe('shot numbers', () => {
  it.each([
    [{ mode: 'R', mShotNum: 12, sShotNum: 0 }, '-', '12'],
    [{ mode: 'S', mShotNum: 0, sShotNum: 3 }, '-', 'SS 3'],
    [{ mode: 'R', mShotNum: 0, sShotNum: 0 }, '-', '-'],
    [{ mode: 'S', mShotNum: 0, sShotNum: 0 }, '--', 'SS --'],
  ])('%o reads %s', (shot, missing, text) => {
    expect(shotNumberText(shot, missing)).toBe(text)
  })

  it('splits the sighting prefix off for smaller type', () => {
    expect(shotNumberParts({ mode: 'S', mShotNum: 0, sShotNum: 2 })).toEqual({
      sighting: true,
      prefix: 'SS',
      number: '2',
    })
    expect(shotNumberParts({ mode: 'R', mShotNum: 7, sShotNum: 0 })).toEqual({
      sighting: false,
      prefix: '',
      number: '7',
    })
  })
})
