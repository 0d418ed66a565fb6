// Value rules of the shared form fields.

export const UNSELECTED_LABEL = '未選択'
export const NOTHING_TO_SELECT_LABEL = '選択できるものがありません'

export type SelectValue = string | number
export interface SelectEntry {
  text: string
  value: SelectValue
  disabled?: boolean
}

export interface SelectOption {
  label: string
  value: SelectValue
  disabled: boolean
}

// Entries come as records or as plain values (text and value alike). An empty value stands for "nothing
// chosen" and cannot be picked; a field without entries says so in a single unselectable entry.
export function selectOptions(entries: readonly (SelectEntry | SelectValue)[] | null | undefined): SelectOption[] {
  const list = entries ?? []
  if (list.length === 0) return [{ label: NOTHING_TO_SELECT_LABEL, value: '', disabled: true }]
  return list.map((e) => {
    const entry: SelectEntry = typeof e === 'object' ? e : { text: String(e), value: e }
    if (entry.value === '') return { label: UNSELECTED_LABEL, value: '', disabled: true }
    return { label: entry.text, value: entry.value, disabled: Boolean(entry.disabled) }
  })
}

export type FieldType = 'text' | 'number' | 'password'
export type FieldValue = string | number | undefined

// A cleared field has no value at all (absent), never an empty text. A number field gives NaN for text that
// is not a number, so the screen's own check rejects it instead of reading it as 0.
export function fieldValue(raw: string, type: FieldType): FieldValue {
  if (raw === '') return undefined
  if (type !== 'number') return raw
  const trimmed = raw.trim()
  if (trimmed === '') return undefined
  return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(trimmed) ? Number(trimmed) : Number.NaN
}

export function fieldText(value: FieldValue): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'number' && Number.isNaN(value)) return ''
  return String(value)
}
