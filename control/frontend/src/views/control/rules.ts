// Checks and texts of the target control screen that do not depend on the page.
import type { TargetWarnings } from '../../stores/live'

export const MSG_NO_SELECTION = '標的が選択されていません'
export const MSG_SELECTION_HAS_SHOTS =
  'すでにショットデータが記録されている標的があります 先にデータリセットを実行してください'
export const MSG_TARGET_HAS_SHOTS =
  'この標的にはすでにショットデータが記録されています 先にデータリセットを実行してください'
export const MSG_BAD_TARGET_NUMBERS = '標的番号を正しく入力してください'
export const MSG_BAD_MOVE_DESTINATION = '移動先の標的番号を正しく入力してください'
export const MSG_AUTOFILL_NO_MATCH = '入力されたスタート番号に一致するデータがスタートリストに存在しません'
export const MSG_AUTOFILL_BAD_NUMBER = '名前を自動入力するにはスタート番号を正しく入力してください'
export const MSG_SIUS_ENABLE_WARNING = '無効弾から有効弾への変更は、SiusRankには反映されませんのでご注意ください'
export const MSG_SIUS_DISABLE_WARNING =
  '有効弾から無効弾への変更は、基本的にSiusRankにも反映されますが、SiusRankの状態によっては反映されないこともありますので、必ずSiusRank側のショット状態を確認してください'

export type WarningKind = 'network' | 'connection' | 'event' | 'match'

export const WARNING_TEXT: Record<WarningKind, string> = {
  network: '一部の標的がネットワーク上に存在しません。',
  connection: '一部の標的が未接続となっています。',
  event: '種目が設定されていない標的があります。',
  match: 'すでに本射が行われている標的があります。',
}

const FLAG: Record<WarningKind, keyof Omit<TargetWarnings, 'tNum'>> = {
  network: 'noNetworkConnection',
  connection: 'noTargetConnection',
  event: 'noEvent',
  match: 'matchStarted',
}

// The warnings a confirmation shows: those it watches that at least one ticked target has.
export function activeWarnings(watched: readonly WarningKind[], ticked: readonly TargetWarnings[]): WarningKind[] {
  return watched.filter((k) => ticked.some((w) => w[FLAG[k]]))
}

export interface LaneInputs {
  lName?: string
  startNum?: number
  shooterName?: string
  shooterNation?: string
}

// The relay a hand-edited lane configuration keeps: the lane's own while the start number stays (the same
// shooter, details corrected), none for another shooter, whose relay the dialog does not know.
export function keptRelay(lane: { startNum?: number; relay?: string } | undefined, startNum: number): string {
  return lane && lane.startNum === startNum ? (lane.relay ?? '') : ''
}

export function isStartNumber(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 999999
}

// The first fault of the lane configuration inputs, or undefined when they can be sent.
export function laneInputError(i: LaneInputs): string | undefined {
  const name = i.lName ?? ''
  if ([...name].length > 3) return '射座名は3文字以内で入力してください'
  if (!/^[A-Za-z0-9]*$/.test(name)) return '射座名は半角英数字で入力してください'
  if (i.startNum !== undefined && !isStartNumber(i.startNum))
    return 'スタート番号は1から999999の範囲の整数値で入力してください'
  if ([...(i.shooterName ?? '')].length > 30) return '名前は30文字以内で入力してください'
  if ([...(i.shooterNation ?? '')].length > 30) return '所属は30文字以内で入力してください'
  return undefined
}

export function isTargetNumber(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 999
}

export const TARGET_TYPE_SHORT: Record<string, string> = { BP: '10mP', Rifle_10m: '10mR', BR: 'BR' }
export const TARGET_TYPE_LOG: Record<string, string> = { BP: 'Pistol(10m)', Rifle_10m: 'Rifle(10m)', BR: 'Rifle(BR)' }
export const SERIES_STATUS: Record<string, string> = {
  NotYetStarted: '未開始',
  InCompetition: '進行中',
  Finished: '完了',
}

export function shotLabel(shot: { mode: string; sShotNum: number; mShotNum: number }): string {
  if (shot.mode === 'S') return shot.sShotNum > 0 ? `SS ${shot.sShotNum}` : 'SS --'
  return shot.mShotNum > 0 ? String(shot.mShotNum) : '--'
}

export function faceLabel(shot: { mode: string; sShotNum: number; mShotNum: number }): string {
  if (shot.mode === 'S') return shot.sShotNum > 0 ? `SS${shot.sShotNum}` : 'SS--'
  return shot.mShotNum > 0 ? String(shot.mShotNum) : '--'
}
