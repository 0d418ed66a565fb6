import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useReportedClocks, type MatchClockInfo } from './reported'

const report = (tNum: number, state: string): MatchClockInfo => ({
  tNum,
  name: '本射',
  state,
  length: 4500,
  endTime: '',
  remaining: 60_000,
  lateShots: null,
})

beforeEach(() => setActivePinia(createPinia()))

describe('reported clocks', () => {
  it('keeps running and paused clocks with their arrival, drops stopped ones at once and silent ones after 3 s', () => {
    const s = useReportedClocks()
    s.onMatchClock(report(1, 'RUNNING'), 1000)
    s.onMatchClock(report(2, 'PAUSED'), 2000)
    expect(s.clocks.get(1)).toEqual({
      clock: { name: '本射', state: 'RUNNING', length: 4500, endTime: '', remaining: 60_000 },
      at: 1000,
      lateShots: [],
    })
    s.onMatchClock(report(2, 'STOPPED'), 2500)
    expect(s.clocks.has(2)).toBe(false)
    s.sweep(4000)
    expect(s.clocks.has(1)).toBe(true)
    s.sweep(4001)
    expect(s.clocks.has(1)).toBe(false)
  })
})
