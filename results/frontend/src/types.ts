import type { ConfirmedShot, Series, SeriesScore, Stage, EventScore } from '@volara/common'

export interface EventSummary {
  eCd: string
  eventName: string
  acc: string
  targetType: string
  innerTenScore: number
  totalShots: number
  serieses: Series[] | null
  stages: Stage[] | null
  shooters?: number
  started?: number
  finished?: number
}

export interface Standing {
  rank: number
  tied: boolean
  tNum: number
  startNum: number
  lName: string
  shooterName: string
  shooterNation: string
  total: number
  innerTen: number
  series: SeriesScore[] | null
  shotsFired: number
  shotsRemaining: number
  status: string
}

export interface EventPage {
  event: EventSummary
  standings: Standing[]
}

export interface LanePage {
  tNum: number
  lName: string
  startNum: number
  shooterName: string
  shooterNation: string
  mode: string
  event: EventSummary | null
  rank: number
  tied: boolean
  score: EventScore | null
  shots: ConfirmedShot[] | null
}

export function rankText(s: { rank: number; tied: boolean }): string {
  if (!s.rank) return '-'
  return s.tied ? `${s.rank}=` : String(s.rank)
}
