// The shared records as they travel over the bridge (JSON keys of the back end's entity package). Every key
// is always present on the wire; lists that were never filled arrive as null.

export type TargetMode = 'S' | 'R'
export type TargetType = 'BP' | 'Rifle_10m' | 'BR'
export type Accuracy = 'RING' | 'DECIMAL'
export type CompStatus = 'NotYetStarted' | 'InCompetition' | 'Finished'
export type ConnectionStatus = 'DISCONNECTED' | 'CONNECTING' | 'CONNECTED'
export type NotificationType = 'error' | 'warn' | 'success'

export interface ConfirmedShot {
  tNum: number
  sId: string
  cScore: number
  oScore: number
  x: number
  y: number
  mode: TargetMode | string
  targetType: TargetType | string
  timestamp: string
  disabled: boolean
  innerTen: boolean
  illegal: boolean
  noCoordinate: boolean
  manual: boolean
  extra: boolean
  mShotNum: number
  sShotNum: number
  mShotCount: number
  sShotCount: number
}

export interface Stage {
  id: string
  name: string
}

export interface Series {
  id: string
  shots: number
  stageId: string
}

export interface EventConfig {
  stages: Stage[] | null
  serieses: Series[] | null
  targetType: TargetType | string
  acc: Accuracy | string
  innerTenScore: number
  trajectory: boolean
}

export interface ShootingEvent {
  eCd: string
  eventName: string
  config: EventConfig
}

export interface SeriesScore {
  id: string
  cScore: number
  innerTen: number
  status: CompStatus | string
}

export interface TotalScore {
  cScore: number
  innerTen: number
  status: CompStatus | string
}

export interface EventScore {
  tNum: number
  series: SeriesScore[] | null
  total: TotalScore
}

export interface ShotListInfo {
  sList: ConfirmedShot[] | null
  allShots: number
  enabledShots: number
  mShots: number
  sShots: number
}

export interface TargetInfo {
  tNum: number
  lName: string
  startNum: number
  shooterName: string
  shooterNation: string
  mode: TargetMode | string
  targetType: TargetType | string
  eCd: string
  acc: Accuracy | string
  conStatus: ConnectionStatus | string
  rdyEx: boolean
  allShots: number
  enabledShots: number
  mShots: number
  sShots: number
  timestamp: string
  // The start list's relay (docs/results.md); empty when none.
  relay: string
}

export interface Trajectory {
  tNum: number
  aiming: boolean
  ready: boolean
  score: number
  x: number
  y: number
  trajStatus: string
}

export interface TargetConInfo {
  status: ConnectionStatus | string
  version: string
}

export interface NotificationData {
  text: string
  notificationType: NotificationType | string
}
