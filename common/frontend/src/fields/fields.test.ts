import { describe, expect, it } from 'vitest'
import { fieldText, fieldValue, selectOptions } from './fields'

describe('select options', () => {
  it('shows a field without entries as one unselectable entry', () => {
    expect(selectOptions([])).toEqual([{ label: '選択できるものがありません', value: '', disabled: true }])
    expect(selectOptions(undefined)).toHaveLength(1)
  })

  it('turns plain values into entries and the empty value into an unselectable 未選択', () => {
    expect(selectOptions(['', 'E01', 'E02', 7])).toEqual([
      { label: '未選択', value: '', disabled: true },
      { label: 'E01', value: 'E01', disabled: false },
      { label: 'E02', value: 'E02', disabled: false },
      { label: '7', value: 7, disabled: false },
    ])
  })

  it('keeps record texts and disabled flags', () => {
    expect(
      selectOptions([
        { text: '自動印刷しない', value: 'None' },
        { text: 'スコアレポート', value: 'ScoreReport', disabled: true },
        { text: 'ignored', value: '' },
      ]),
    ).toEqual([
      { label: '自動印刷しない', value: 'None', disabled: false },
      { label: 'スコアレポート', value: 'ScoreReport', disabled: true },
      { label: '未選択', value: '', disabled: true },
    ])
  })
})

describe('field values', () => {
  it.each([
    ['', 'text', undefined],
    ['', 'number', undefined],
    ['   ', 'number', undefined],
    ['abc', 'text', 'abc'],
    [' a ', 'password', ' a '],
    ['42', 'number', 42],
    ['-3', 'number', -3],
    ['1.5', 'number', 1.5],
  ] as const)('"%s" in a %s field is %s', (raw, type, value) => {
    expect(fieldValue(raw, type)).toBe(value)
  })

  it.each([['12a'], ['0x10'], ['1,000'], ['--1']])('"%s" in a number field is not a number', (raw) => {
    expect(fieldValue(raw, 'number')).toBeNaN()
  })

  it('shows absent and NaN as an empty field', () => {
    expect(fieldText(undefined)).toBe('')
    expect(fieldText(Number.NaN)).toBe('')
    expect(fieldText(0)).toBe('0')
  })
})
