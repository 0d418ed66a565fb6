import { describe, expect, it } from 'vitest'
import table from '../../../stats/testdata/shot_stats_cases.json'
import { computeShotStats, timeMillis, type GroupStats } from './shot_stats'
import type { ConfirmedShot, Series } from '../types'

interface Case {
  name: string
  serieses: Series[]
  shots: ConfirmedShot[]
  match: GroupStats
  series: GroupStats
  seriesId: string
}

// The same table the back end's module is checked against.
describe('shot statistics', () => {
  const digits = -Math.log10(table.tolerance)
  for (const c of table.cases as unknown as Case[]) {
    it(c.name, () => {
      const got = computeShotStats(c.shots, c.serieses)
      for (const [key, want] of Object.entries(c.match))
        expect(got.match[key as keyof GroupStats]).toBeCloseTo(want, digits)
      for (const [key, want] of Object.entries(c.series))
        expect(got.series[key as keyof GroupStats]).toBeCloseTo(want, digits)
      expect(got.seriesId).toBe(c.seriesId)
    })
  }

  it('reads times with nine fraction digits and any offset, and refuses the zero time and other text', () => {
    expect(timeMillis('2026-05-01T10:00:00.123456789+09:00') - timeMillis('2026-05-01T01:00:00Z')).toBeCloseTo(
      123.457,
      2,
    )
    expect(timeMillis('0001-01-01T00:00:00Z')).toBeNaN()
    expect(timeMillis('yesterday')).toBeNaN()
  })
})
