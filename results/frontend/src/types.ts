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
  // From results that know relays; absent from older ones.
  relay?: string
  relayRank?: number
  relayTied?: boolean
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
  relay?: string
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

// The relays of an event's shooters, in the start list's natural order ("2" before "10").
export function relaysOf(standings: Standing[]): string[] {
  const relays = new Set(standings.map((s) => s.relay ?? '').filter((r) => r !== ''))
  return [...relays].sort((a, b) => a.localeCompare(b, 'ja', { numeric: true }))
}

// One relay's ranking: its shooters in the event's order, each with its rank in the relay.
export function relayStandings(standings: Standing[], relay: string): Standing[] {
  return standings
    .filter((s) => s.relay === relay)
    .map((s) => ({ ...s, rank: s.relayRank ?? 0, tied: s.relayTied ?? false }))
}
