import { describe, expect, it } from 'vitest'
import { isValidTargetNumberList, parseTargetNumbers } from './target_numbers'

describe('parseTargetNumbers', () => {
  it.each([
    ['1 3 5-7', [1, 3, 5, 6, 7]],
    ['5-7 6 1', [5, 6, 7, 1]],
    ['3 1-2', [3, 1, 2]],
    ['1  2', [1, 2]],
    ['  1 2  ', [1, 2]],
    ['1-3 5 7-9', [1, 2, 3, 5, 7, 8, 9]],
    ['7-5 2', [2]],
    ['1-3-9', [1, 2, 3]],
    ['999', [999]],
    ['1-999', Array.from({ length: 999 }, (_, i) => i + 1)],
    ['007', [7]],
    ['2 2 1-3', [2, 1, 3]],
  ])('"%s" gives %o', (text, numbers) => {
    expect(parseTargetNumbers(text)).toEqual(numbers)
  })

  it.each([
    [''],
    ['   '],
    ['2 0'],
    ['0-3'],
    ['998-1001'],
    ['1000'],
    ['1-99999999999999'],
    ['-5'],
    ['7-'],
    ['1--3'],
    ['a'],
    ['1,2'],
    ['1\t2'],
    ['1 2\n'],
    ['\t3'],
    ['\u30001'],
    ['1.5'],
    ['+3'],
    ['９'],
    ['7-5'],
  ])('"%s" gives no targets', (text) => {
    expect(parseTargetNumbers(text)).toEqual([])
    expect(isValidTargetNumberList(text)).toBe(false)
  })

  it('accepts a valid list', () => {
    expect(isValidTargetNumberList('1-3')).toBe(true)
    expect(parseTargetNumbers(undefined)).toEqual([])
  })
})
