// Rules of the settings screen that do not need the screen: choice lists, input checks, the score report's
// inputs and how application settings are stored.
import { notify, setFullscreen } from '@volara/common'
import type {
  ApplicationConfig,
  BrokerConfig,
  ChangeEventParameter,
  ConnectionConfig,
  Event,
  TargetConfig,
} from './bindings'
import { go } from './api'

export interface Choice<T> {
  text: string
  value: T
}

export const TARGET_MODELS: Choice<string>[] = [
  { text: 'BPT-216', value: 'BP216' },
  { text: 'MT-201', value: 'MT201' },
  { text: 'KT RDT ZIE 1(ライフル用)', value: 'RDTZIE1_Rifle' },
  { text: 'KT RDT ZIE 1(ピストル用)', value: 'RDTZIE1_Pistol' },
]

export const TARGET_TYPES: Choice<string>[] = [
  { text: 'ピストル標的(10m)', value: 'BP' },
  { text: 'ライフル標的(10m)', value: 'Rifle_10m' },
  { text: 'ビームライフル専用標的', value: 'BR' },
]

export const ACCURACIES: Choice<string>[] = [
  { text: '整数値', value: 'RING' },
  { text: '小数値', value: 'DECIMAL' },
]

// Select values cannot be booleans; the trajectory choice travels as text and is turned back on use.
export const TRAJECTORIES: Choice<string>[] = [
  { text: '表示する', value: 'true' },
  { text: '表示しない', value: 'false' },
]

export const SERIES_COUNTS: Choice<number>[] = [
  { text: '無制限', value: 0 },
  { text: '2シリーズ(全20発)', value: 2 },
  { text: '3シリーズ(全30発)', value: 3 },
  { text: '4シリーズ(全40発)', value: 4 },
  { text: '6シリーズ(全60発)', value: 6 },
]

export const PROTOCOLS: Choice<string>[] = [
  { text: 'mqtt://', value: 'mqtt' },
  { text: 'mqtts://', value: 'mqtts' },
]

const SUITED_TYPE: Record<string, string> = {
  BP216: 'BP',
  MT201: 'BR',
  RDTZIE1_Rifle: 'Rifle_10m',
  RDTZIE1_Pistol: 'BP',
}

export function suitedTargetType(model: string): string | undefined {
  return SUITED_TYPE[model]
}

export function labelOf<T>(list: Choice<T>[], value: T): string {
  return list.find((c) => c.value === value)?.text ?? String(value)
}

// The warning after a model change: only while an event is held whose face does not suit the model.
export function targetTypeMismatch(
  model: string,
  event: Event | undefined,
): { model: string; type: string } | undefined {
  const suited = suitedTargetType(model)
  if (!event || !suited || event.config?.targetType === suited) return undefined
  return { model: labelOf(TARGET_MODELS, model), type: labelOf(TARGET_TYPES, suited) }
}

export const INITIAL_CONNECTION: ConnectionConfig = { autoConnectToTarget: false, autoConnectToBroker: false }
export const INITIAL_APPLICATION: ApplicationConfig = {
  lockMatchButton: false,
  fullscreen: false,
  shotVolume: 100,
  defaultTargetType: 'BP',
  defaultAcc: 'RING',
  defaultTraj: true,
  defaultSeriesesLen: 0,
  clockSound: true,
}
export const INITIAL_TARGET: TargetConfig = { comPort: '', targetHardware: 'BP216' }
export const INITIAL_BROKER: BrokerConfig = {
  protocol: 'mqtt',
  host: '',
  port: 9883,
  user: '',
  password: '',
  targetNumber: 1,
  caPath: '',
  clientCertPath: '',
  clientKeyPath: '',
}

// What the broker form holds while being edited: a cleared field has no value, a number field may hold NaN.
export interface BrokerForm {
  protocol: string
  host?: string
  port?: number
  user?: string
  password?: string
  targetNumber?: number
  caPath?: string
  clientCertPath?: string
  clientKeyPath?: string
}

const HOST_CHARS = /^[A-Za-z0-9./-]*$/

function integerIn(v: number | undefined, lo: number, hi: number): boolean {
  return typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi
}

// The first thing wrong with the broker form, in the order the user is told about it; undefined when valid.
export function brokerFormError(f: BrokerForm): string | undefined {
  const host = f.host ?? ''
  if (host.length > 200) return 'ホストは200文字以内で入力してください'
  if ((f.user ?? '').length > 200) return 'ユーザ名は200文字以内で入力してください'
  if ((f.password ?? '').length > 1000) return 'パスワードは1000文字以内で入力してください'
  if (!HOST_CHARS.test(host)) return 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'
  if (!integerIn(f.port, 1, 65535)) return 'ポート番号は1から65535の範囲の整数値で入力してください'
  if (!integerIn(f.targetNumber, 1, 999)) return '標的番号は1から999の範囲の整数値で入力してください'
  return undefined
}

export function brokerConfigOf(f: BrokerForm): BrokerConfig {
  return {
    protocol: f.protocol,
    host: f.host ?? '',
    port: f.port ?? 0,
    user: f.user ?? '',
    password: f.password ?? '',
    targetNumber: f.targetNumber ?? 0,
    caPath: f.caPath ?? '',
    clientCertPath: f.clientCertPath ?? '',
    clientKeyPath: f.clientKeyPath ?? '',
  }
}

export function brokerConnectable(c: BrokerConfig): boolean {
  return Boolean(c.protocol) && Boolean(c.host) && c.port > 0 && c.targetNumber > 0
}

// Full screen follows the stored flag first, so the window already looks the way the stored record says.
export async function storeApplicationConfig(c: ApplicationConfig): Promise<ApplicationConfig> {
  await setFullscreen(c.fullscreen).catch(() => {})
  await go().config.ConfigApi.SetApplicationConfig(c)
  return go().config.ConfigApi.GetApplicationConfig()
}

export function eventDefaults(c: ApplicationConfig, p: ChangeEventParameter): ApplicationConfig | undefined {
  const e = p?.event
  if (!e?.eCd) return undefined
  return { ...c, defaultAcc: e.config.acc, defaultTargetType: e.config.targetType, defaultTraj: e.config.trajectory }
}

// An event set by the range officer becomes the lane's default, so a later reset without event starts from
// the same face, accuracy and trace setting.
export async function rememberEventSettings(p: ChangeEventParameter): Promise<void> {
  const current = await go().config.ConfigApi.GetApplicationConfig()
  const next = eventDefaults(current, p)
  if (next) await storeApplicationConfig(next)
}

export interface ReportInputs {
  event?: Event
  shotList?: unknown[]
  seriesScores?: unknown[]
  totalScore?: unknown
}

export type ReportCheck =
  { ok: true; series: NonNullable<ReportInputs['seriesScores']> } | { ok: false; message: string }

export function checkReportInputs(r: ReportInputs): ReportCheck {
  if (!r.event) return { ok: false, message: '種目情報を取得できないためスコアレポートを出力できません' }
  if (!r.shotList) return { ok: false, message: '着弾一覧情報を取得できないためスコアレポートを出力できません' }
  const hasSeries = (r.event.config?.serieses?.length ?? 0) > 0
  if (hasSeries && !r.seriesScores)
    return { ok: false, message: 'シリーズ得点情報を取得できないためスコアレポートを出力できません' }
  if (!r.totalScore) return { ok: false, message: '合計得点情報を取得できないためスコアレポートを出力できません' }
  return { ok: true, series: hasSeries ? (r.seriesScores ?? []) : [] }
}

export async function notifyError(text: string): Promise<void> {
  await notify(text, 'error')
}
