import { describe, expect, it } from 'vitest'
import { emptyStartData, toStartData, type StartData } from './records'
import {
  BLANK_ROW_COLOUR,
  INCOMPLETE_ROW_COLOUR,
  blankRow,
  gridRow,
  needsBlankRow,
  planCommit,
  rowColour,
  type GridRow,
} from './start_list'

function data(change: Partial<StartData>): StartData {
  return { ...emptyStartData(), ...change }
}

// The grid as loaded: three stored rows, then the blank row.
function loaded(): GridRow[] {
  return [
    gridRow(data({ relay: '1', tNum: 1, startNum: 101, shooterName: '山田', shooterNation: '東京' })),
    gridRow(data({ relay: '1', tNum: 2, startNum: 102, shooterName: '佐藤', shooterNation: '大阪' })),
    gridRow(data({ relay: '2', tNum: 1, startNum: 101, shooterName: '山田 太郎', shooterNation: '東京都' })),
    blankRow(),
  ]
}

// Applies an edit to row `index` and plans its commit, as the grid does when the row's edit ends.
function commit(rows: GridRow[], index: number, change: Partial<StartData>) {
  const before = toStartData(rows[index])
  Object.assign(rows[index], change)
  return planCommit(rows, rows[index], before)
}

describe('row colours and the blank row', () => {
  it.each<[string, Partial<StartData>, string | undefined]>([
    ['blank', {}, BLANK_ROW_COLOUR],
    ['name only', { shooterName: 'x' }, INCOMPLETE_ROW_COLOUR],
    ['relay only', { relay: '1' }, INCOMPLETE_ROW_COLOUR],
    ['target only', { tNum: 3 }, INCOMPLETE_ROW_COLOUR],
    ['keyed', { relay: '1', tNum: 3 }, undefined],
  ])('%s', (_, change, want) => expect(rowColour(data(change))).toBe(want))

  it.each<[string, StartData[], boolean]>([
    ['empty grid', [], true],
    ['all keyed', [data({ relay: '1', tNum: 1 })], true],
    ['a blank row already', [data({ relay: '1', tNum: 1 }), data({})], false],
    ['a red row', [data({ tNum: 4 })], false],
  ])('%s', (_, rows, want) => expect(needsBlankRow(rows)).toBe(want))
})

describe('committing a row', () => {
  it('adds the blank row once it has its key', () => {
    const rows = loaded()
    expect(commit(rows, 3, { relay: '3', tNum: 5 })).toEqual({ kind: 'add' })
  })

  it('keeps a row without its key in the grid only', () => {
    const rows = loaded()
    expect(commit(rows, 3, { shooterName: '鈴木' })).toEqual({ kind: 'incomplete' })
    expect(commit(rows, 3, { tNum: 9 })).toEqual({ kind: 'incomplete' })
  })

  it('adds a red row once its key is complete', () => {
    const rows = loaded()
    rows[3] = gridRow(data({ tNum: 9, shooterName: '鈴木' }))
    expect(commit(rows, 3, { relay: '3' })).toEqual({ kind: 'add' })
  })

  it('updates a stored row by the key it had', () => {
    const rows = loaded()
    expect(commit(rows, 1, { tNum: 7 })).toEqual({ kind: 'update', oldRelay: '1', oldTNum: 2 })
    expect(commit(rows, 0, { relay: '9', shooterName: '山田 花子' })).toEqual({
      kind: 'update',
      oldRelay: '1',
      oldTNum: 1,
    })
  })

  it('refuses the key of another row', () => {
    const rows = loaded()
    expect(commit(rows, 1, { relay: '2', tNum: 1 })).toEqual({ kind: 'duplicate' })
    expect(commit(loaded(), 3, { relay: '1', tNum: 1 })).toEqual({ kind: 'duplicate' })
  })

  it('stores nothing when the edit changed nothing', () => {
    expect(commit(loaded(), 0, {})).toEqual({ kind: 'unchanged' })
    expect(commit(loaded(), 3, {})).toEqual({ kind: 'unchanged' })
  })

  it.each<[string, number, Partial<StartData>, { shooterName: string; shooterNation: string } | undefined]>([
    // The last row in load order with that start number wins.
    [
      'new row, known start number',
      3,
      { relay: '3', tNum: 1, startNum: 101 },
      { shooterName: '山田 太郎', shooterNation: '東京都' },
    ],
    [
      'stored row, new start number',
      1,
      { startNum: 101, shooterName: '', shooterNation: '' },
      { shooterName: '山田 太郎', shooterNation: '東京都' },
    ],
    ['unknown start number', 3, { relay: '3', tNum: 1, startNum: 555 }, undefined],
    ['name given', 3, { relay: '3', tNum: 1, startNum: 102, shooterName: '別人' }, undefined],
    ['affiliation given', 3, { relay: '3', tNum: 1, startNum: 102, shooterNation: '京都' }, undefined],
    ['no start number', 3, { relay: '3', tNum: 1 }, undefined],
  ])('start number fill: %s', (_, index, change, fill) => {
    const plan = commit(loaded(), index, change)
    expect(plan.kind === 'add' || plan.kind === 'update' ? plan.fill : 'not stored').toEqual(fill)
  })

  it('does not fill from the row itself nor when the start number stayed the same', () => {
    const rows = [gridRow(data({ relay: '1', tNum: 1, startNum: 7, shooterName: 'a', shooterNation: 'b' })), blankRow()]
    // Clearing the names of a row keeps them cleared: its start number did not change.
    expect(commit(rows, 0, { shooterName: '', shooterNation: '' })).toEqual({
      kind: 'update',
      oldRelay: '1',
      oldTNum: 1,
    })
  })

  it('does not fill a row that still lacks its key', () => {
    expect(commit(loaded(), 3, { startNum: 101 })).toEqual({ kind: 'incomplete' })
  })
})
