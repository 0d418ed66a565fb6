// Texts of an event configuration's summary.
import type { EventConfig } from '@volara/common'

export const TARGET_TYPE_TEXT: Record<string, string> = {
  BP: 'ピストル標的(10m)',
  Rifle_10m: 'ライフル標的(10m)',
  BR: 'ビームライフル専用標的',
}

export const ACCURACY_TEXT: Record<string, string> = {
  RING: '整数値',
  DECIMAL: '小数値',
}

export const UNKNOWN_STAGE = '(ステージ不明)'

export interface SeriesLine {
  id: string
  shots: string
  stage: string
}

export function seriesLines(config: EventConfig): SeriesLine[] {
  const stages = config.stages ?? []
  return (config.serieses ?? []).map((s) => ({
    id: s.id,
    shots: `${s.shots} 発`,
    stage: stages.find((st) => st.id === s.stageId)?.name ?? UNKNOWN_STAGE,
  }))
}

export function innerTenText(score: number): string {
  return `${score / 100}点以上`
}

export function trajectoryText(on: boolean): string {
  return on ? 'あり' : 'なし'
}
