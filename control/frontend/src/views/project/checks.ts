// Input checks of the project, event and start-list screens. Each answers the message to show for the first
// rule broken, or undefined when the input may be stored. Lengths count characters as the program does
// (Unicode code points), so a name that passes here is not refused later by the import rules.
import type { FieldValue } from '@volara/common'

export const MSG_PROJECT_NAME_LENGTH = 'プロジェクト名は200文字以内で入力してください'

export const MSG_HOST_LENGTH = 'ホストは200文字以内で入力してください'
export const MSG_USER_LENGTH = 'ユーザ名は200文字以内で入力してください'
export const MSG_PASSWORD_LENGTH = 'パスワードは1000文字以内で入力してください'
export const MSG_HOST_CHARACTERS = 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'
export const MSG_PORT_RANGE = 'ポート番号は1から65535の範囲の整数値で入力してください'

export const MSG_EVENT_CODE_LENGTH = '種目コードは20文字以内で入力してください'
export const MSG_EVENT_NAME_LENGTH = '種目名は200文字以内で入力してください'
export const MSG_EVENT_CODE_CHARACTERS = '種目コードは半角英数字・ハイフン・アンダーバーで入力してください'
export const MSG_EVENT_CODE_USED = 'すでに使用されている種目コードです'

export const MSG_RELAY = '射群は10文字以内で必ず入力してください'
export const MSG_TARGET_NUMBER = '標的番号は1から999の範囲の整数値で入力してください'
export const MSG_START_NUMBER = 'スタート番号は1から999999の範囲の整数値で入力してください'
export const MSG_LANE_NAME = '射座名は3文字以内の半角英数字で入力してください'
export const MSG_SHOOTER_NAME = '名前は30文字以内で入力してください'
export const MSG_SHOOTER_NATION = '所属は30文字以内で入力してください'
export const MSG_DUPLICATE_ROW = '射群および標的番号が同じ行を作成することはできません'

export function charCount(text: string): number {
  return [...text].length
}

export function checkProjectName(name: string): string | undefined {
  return charCount(name) > 200 ? MSG_PROJECT_NAME_LENGTH : undefined
}

export interface BrokerSettings {
  protocol: string
  host: string
  port: FieldValue
  user: string
  password: string
  caFilePath: string
  clientCertFilePath: string
  clientKeyFilePath: string
}

export function checkBrokerSettings(s: BrokerSettings): string | undefined {
  if (charCount(s.host) > 200) return MSG_HOST_LENGTH
  if (charCount(s.user) > 200) return MSG_USER_LENGTH
  if (charCount(s.password) > 1000) return MSG_PASSWORD_LENGTH
  if (!/^[A-Za-z0-9./-]*$/.test(s.host)) return MSG_HOST_CHARACTERS
  const port = s.port
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return MSG_PORT_RANGE
  return undefined
}

export function checkNewEvent(code: string, name: string, usedCodes: readonly string[]): string | undefined {
  if (charCount(code) > 20) return MSG_EVENT_CODE_LENGTH
  if (charCount(name) > 200) return MSG_EVENT_NAME_LENGTH
  if (!/^[A-Za-z0-9_-]*$/.test(code)) return MSG_EVENT_CODE_CHARACTERS
  if (usedCodes.includes(code)) return MSG_EVENT_CODE_USED
  return undefined
}

// A whole number typed into a grid cell: nothing at all is 0 (no number), anything but an optionally signed
// run of digits is not a number.
export function parseCellInteger(text: unknown): number {
  if (typeof text === 'number') return text
  const t = String(text ?? '').trim()
  if (t === '') return 0
  return /^[+-]?\d+$/.test(t) ? Number(t) : Number.NaN
}

// Field rules of the start-list grid. A value that breaks its rule keeps the cell's old value.
export type CellCheck = (value: unknown) => string | undefined

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

function integerIn(value: unknown, min: number, max: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max
}

export const CELL_CHECKS: Record<'relay' | 'tNum' | 'startNum' | 'lName' | 'shooterName' | 'shooterNation', CellCheck> =
  {
    relay: (v) => (charCount(text(v)) >= 1 && charCount(text(v)) <= 10 ? undefined : MSG_RELAY),
    tNum: (v) => (integerIn(v, 1, 999) ? undefined : MSG_TARGET_NUMBER),
    startNum: (v) => (integerIn(v, 0, 999999) ? undefined : MSG_START_NUMBER),
    lName: (v) => (/^[A-Za-z0-9]{0,3}$/.test(text(v)) ? undefined : MSG_LANE_NAME),
    shooterName: (v) => (charCount(text(v)) <= 30 ? undefined : MSG_SHOOTER_NAME),
    shooterNation: (v) => (charCount(text(v)) <= 30 ? undefined : MSG_SHOOTER_NATION),
  }
