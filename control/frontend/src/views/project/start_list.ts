// The start-list grid's rows and what committing an edited row means for the project file. The grid keeps
// its rows in load order (sorting only changes the display), which is the order the start-number fill
// searches.
import { emptyStartData, type StartData } from './records'

export interface GridRow extends StartData {
  // Identifies the row in the grid while its key (relay, target number) is being edited.
  rowId: number
}

let nextRowId = 1

export function gridRow(data: StartData): GridRow {
  return { ...data, rowId: nextRowId++ }
}

export function blankRow(): GridRow {
  return gridRow(emptyStartData())
}

export function isBlank(row: StartData): boolean {
  return (
    row.relay === '' &&
    row.tNum === 0 &&
    row.startNum === 0 &&
    row.eCd === '' &&
    row.lName === '' &&
    row.shooterName === '' &&
    row.shooterNation === ''
  )
}

// A row can be stored only once it has its key.
export function hasKey(row: StartData): boolean {
  return row.relay !== '' && row.tNum !== 0
}

export const BLANK_ROW_COLOUR = '#006400'
export const INCOMPLETE_ROW_COLOUR = '#640000'

export function rowColour(row: StartData): string | undefined {
  if (isBlank(row)) return BLANK_ROW_COLOUR
  if (!hasKey(row)) return INCOMPLETE_ROW_COLOUR
  return undefined
}

// The question asked before rows are deleted: it names how many will go.
export function deleteQuestion(count: number): string {
  return `選択された${count}行を消去してもよろしいですか?`
}

// A new blank row is offered only while no row is waiting for its key: the blank row itself counts as one.
export function needsBlankRow(rows: readonly StartData[]): boolean {
  return rows.every(hasKey)
}

export function sameStartData(a: StartData, b: StartData): boolean {
  return (
    a.relay === b.relay &&
    a.tNum === b.tNum &&
    a.startNum === b.startNum &&
    a.eCd === b.eCd &&
    a.lName === b.lName &&
    a.shooterName === b.shooterName &&
    a.shooterNation === b.shooterNation
  )
}

export interface ShooterFill {
  shooterName: string
  shooterNation: string
}

export type CommitPlan =
  // Nothing changed: nothing to store.
  | { kind: 'unchanged' }
  // Another row holds the key: the row goes back to how it was.
  | { kind: 'duplicate' }
  // Still without a key: kept in the grid only.
  | { kind: 'incomplete' }
  | { kind: 'add'; fill?: ShooterFill }
  | { kind: 'update'; oldRelay: string; oldTNum: number; fill?: ShooterFill }

// What to do with `row` (its values after the edit) given `before` (its values when the edit started) and all
// rows of the grid in load order, `row` among them.
export function planCommit(rows: readonly GridRow[], row: GridRow, before: StartData): CommitPlan {
  if (sameStartData(row, before)) return { kind: 'unchanged' }
  if (rows.some((r) => r.rowId !== row.rowId && r.relay === row.relay && r.tNum === row.tNum)) {
    return { kind: 'duplicate' }
  }
  if (!hasKey(row)) return { kind: 'incomplete' }

  let fill: ShooterFill | undefined
  if (row.startNum !== 0 && row.startNum !== before.startNum && row.shooterName === '' && row.shooterNation === '') {
    const source = rows.filter((r) => r.rowId !== row.rowId && r.startNum === row.startNum).at(-1)
    if (source) fill = { shooterName: source.shooterName, shooterNation: source.shooterNation }
  }
  if (isBlank(before) || !hasKey(before)) return fill ? { kind: 'add', fill } : { kind: 'add' }
  const update = { kind: 'update' as const, oldRelay: before.relay, oldTNum: before.tNum }
  return fill ? { ...update, fill } : update
}
