import { describe, expect, it } from 'vitest'
import { parseTargetNumbers, type TargetInfo } from '@volara/common'
import { warningsOf } from '../../stores/live'
import { activeWarnings, keptRelay, laneInputError, shotLabel } from './rules'

describe('target control rules', () => {
  it('checks lane inputs in order and names the first fault', () => {
    const cases: [Parameters<typeof laneInputError>[0], string | undefined][] = [
      [{ lName: 'A12', startNum: 1, shooterName: 'x'.repeat(30), shooterNation: 'y'.repeat(30) }, undefined],
      [{}, undefined],
      [{ lName: 'ABCD', startNum: 0 }, '射座名は3文字以内で入力してください'],
      [{ lName: 'A-1' }, '射座名は半角英数字で入力してください'],
      [{ lName: 'Ａ' }, '射座名は半角英数字で入力してください'],
      [{ startNum: 0 }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: 1000000 }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: 1.5 }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ startNum: Number.NaN }, 'スタート番号は1から999999の範囲の整数値で入力してください'],
      [{ shooterName: 'x'.repeat(31) }, '名前は30文字以内で入力してください'],
      [{ shooterNation: 'y'.repeat(31) }, '所属は30文字以内で入力してください'],
    ]
    for (const [inputs, want] of cases) expect(laneInputError(inputs), JSON.stringify(inputs)).toBe(want)
  })

  it('keeps the lane relay on a hand edit only while the start number stays', () => {
    const cases: [Parameters<typeof keptRelay>[0], number, string][] = [
      [{ startNum: 101, relay: '2' }, 101, '2'],
      [{ startNum: 101, relay: '2' }, 102, ''],
      [{ startNum: 101, relay: '2' }, 0, ''],
      [{ startNum: 101 }, 101, ''], // from an older lane
      [undefined, 101, ''],
    ]
    for (const [lane, startNum, want] of cases)
      expect(keptRelay(lane, startNum), JSON.stringify([lane, startNum])).toBe(want)
  })

  it('shows a watched warning when any ticked target has its flag', () => {
    const ticked = [
      warningsOf(1, undefined),
      warningsOf(2, { tNum: 2, conStatus: 'CONNECTED', eCd: '', mShots: 2, allShots: 2 } as TargetInfo),
    ]
    expect(activeWarnings(['network', 'connection', 'event', 'match'], ticked)).toEqual(['network', 'event', 'match'])
    expect(activeWarnings(['network', 'connection', 'event'], ticked.slice(1))).toEqual(['event'])
    expect(activeWarnings([], ticked)).toEqual([])
  })

  it('reads the add-targets text', () => {
    expect(parseTargetNumbers('1-3 5 5 7')).toEqual([1, 2, 3, 5, 7])
    for (const bad of ['0-2', '998-1000', '3-', 'a', '5-3', '']) expect(parseTargetNumbers(bad), bad).toEqual([])
  })

  it('numbers sighting and match shots', () => {
    expect(shotLabel({ mode: 'S', sShotNum: 2, mShotNum: 0 })).toBe('SS 2')
    expect(shotLabel({ mode: 'R', sShotNum: 0, mShotNum: 7 })).toBe('7')
    expect(shotLabel({ mode: 'R', sShotNum: 0, mShotNum: 0 })).toBe('--')
  })
})
