// The settings screen's checks; each returns the message of the first fault, or '' when the input is fine.
import { parseTargetNumbers } from '@volara/common'

export const MSG_TARGETS = '標的番号を正しく入力してください'
export const MSG_ROWS = '表示行数は1から50の範囲の整数値で入力してください'
export const MSG_HOST_LENGTH = 'ホストは200文字以内で入力してください'
export const MSG_USER_LENGTH = 'ユーザ名は200文字以内で入力してください'
export const MSG_PASSWORD_LENGTH = 'パスワードは1000文字以内で入力してください'
export const MSG_HOST_CHARS = 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'
export const MSG_PORT = 'ポート番号は1から65535の範囲の整数値で入力してください'

function isIntegerIn(v: unknown, min: number, max: number): boolean {
  return typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max
}

export function checkViewSettings(viewTargets: string | undefined, viewRows: unknown): string {
  const text = viewTargets ?? ''
  if (text !== '' && parseTargetNumbers(text).length === 0) return MSG_TARGETS
  if (!isIntegerIn(viewRows, 1, 50)) return MSG_ROWS
  return ''
}

export interface BrokerInput {
  host?: string
  user?: string
  password?: string
  port?: unknown
}

export function checkBrokerSettings(b: BrokerInput): string {
  const host = b.host ?? ''
  if (host.length > 200) return MSG_HOST_LENGTH
  if ((b.user ?? '').length > 200) return MSG_USER_LENGTH
  if ((b.password ?? '').length > 1000) return MSG_PASSWORD_LENGTH
  if (!/^[A-Za-z0-9./-]*$/.test(host)) return MSG_HOST_CHARS
  if (!isIntegerIn(b.port, 1, 65535)) return MSG_PORT
  return ''
}
