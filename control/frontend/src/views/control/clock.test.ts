import { describe, expect, it } from 'vitest'
import type { MatchClock, ReportedClock } from '@volara/common'
import { PERIOD_MATCH, PERIOD_SIGHTING, clockCommands, defaultMinutes } from './clock'

const arrived = Date.UTC(2026, 4, 1, 10, 0, 0)
const at = arrived + 30_000
const reported = (clock: MatchClock): ReportedClock => ({ clock, at: arrived, lateShots: [] })

describe('match clock commands', () => {
  // Lane 3 reports no clock.
  const infos = new Map<number, ReportedClock>([
    [1, reported({ name: '本射', state: 'RUNNING', length: 4500, endTime: '', remaining: 600_000 })],
    [2, reported({ name: '本射', state: 'PAUSED', length: 4500, endTime: '', remaining: 120_000 })],
  ])

  it('starts every ticked lane with the whole period', () => {
    expect(clockCommands('start', [1, 3], infos, at, PERIOD_MATCH, 75).commands).toEqual([
      { tNum: 1, state: 'RUNNING', name: '本射', length: 4500, remaining: 4_500_000 },
      { tNum: 3, state: 'RUNNING', name: '本射', length: 4500, remaining: 4_500_000 },
    ])
  })

  it('pauses a running lane at the time it reported, less the time since, and skips the others', () => {
    const r = clockCommands('pause', [1, 2, 3], infos, at)
    expect(r.commands).toEqual([{ tNum: 1, state: 'PAUSED', name: '本射', length: 4500, remaining: 570_000 }])
    expect(r.skipped).toEqual([2, 3])
  })

  it('resumes a paused lane from what it holds', () => {
    const r = clockCommands('resume', [1, 2], infos, at)
    expect(r.commands).toEqual([{ tNum: 2, state: 'RUNNING', name: '本射', length: 4500, remaining: 120_000 }])
    expect(r.skipped).toEqual([1])
  })

  it('stops every ticked lane, with or without a clock', () => {
    expect(clockCommands('stop', [2, 3], infos, at).commands.map((c) => [c.tNum, c.state])).toEqual([
      [2, 'STOPPED'],
      [3, 'STOPPED'],
    ])
  })

  it.each([
    [PERIOD_SIGHTING, {}, 15],
    [PERIOD_SIGHTING, { sightingMinutes: 10 }, 10],
    [PERIOD_SIGHTING, { sightingMinutes: 0 }, 15],
    [PERIOD_MATCH, { matchMinutes: 80 }, 80],
    [PERIOD_MATCH, { matchMinutes: 0, serieses: [{ id: '1', shots: 60, stageId: '1' }] }, 75],
    [PERIOD_MATCH, { matchMinutes: 9999, serieses: [{ id: '1', shots: 40, stageId: '1' }] }, 50],
    [PERIOD_MATCH, { serieses: [{ id: '1', shots: 60, stageId: '1' }] }, 75],
    [
      PERIOD_MATCH,
      {
        serieses: [
          { id: '1', shots: 20, stageId: '1' },
          { id: '2', shots: 20, stageId: '1' },
        ],
      },
      50,
    ],
    [PERIOD_MATCH, { serieses: [{ id: '1', shots: 20, stageId: '1' }] }, 30],
    [PERIOD_MATCH, { serieses: [{ id: '1', shots: 24, stageId: '1' }] }, undefined],
    ['決勝', {}, undefined],
  ])('offers %s with %j for %s minutes', (period, config, minutes) =>
    expect(defaultMinutes(period, config)).toBe(minutes),
  )
})
