import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { ConfirmedShot, Trajectory } from '@volara/common'
import { useScoreStore } from './score'
import { useTargetStore } from './target'
import { useMqttStore } from './mqtt'
import type { Event } from '../bindings'

function shot(over: Partial<ConfirmedShot> = {}): ConfirmedShot {
  return {
    tNum: 1,
    sId: 'id',
    cScore: 1000,
    oScore: 1000,
    x: 0,
    y: 0,
    mode: 'S',
    targetType: 'BP',
    timestamp: '',
    disabled: false,
    innerTen: false,
    illegal: false,
    noCoordinate: false,
    manual: false,
    extra: false,
    mShotNum: 0,
    sShotNum: 1,
    mShotCount: 0,
    sShotCount: 1,
    ...over,
  }
}

function point(over: Partial<Trajectory> = {}): Trajectory {
  return { tNum: 1, aiming: true, ready: true, score: 0, x: 10, y: 20, trajStatus: 'R', ...over }
}

const event: Event = {
  eCd: 'E1',
  eventName: 'AP60',
  config: { stages: [], serieses: [], targetType: 'BP', acc: 'RING', innerTenScore: 1040, trajectory: true },
}

beforeEach(() => setActivePinia(createPinia()))

describe('score store', () => {
  it('starts without event, scoring in one decimal', () => {
    const s = useScoreStore()
    expect(s.event).toBeUndefined()
    expect(s.acc).toBe('DECIMAL')
    expect(s.mode).toBe('S')
  })

  it('a reset clears scores, shot list and latest shot and sets the accuracy', () => {
    const s = useScoreStore()
    s.setLatestShot(shot())
    s.setShotList({ sList: [shot()], allShots: 1, enabledShots: 1, mShots: 0, sShots: 1 })
    s.setEventScore({
      tNum: 1,
      series: [{ id: 's1', cScore: 900, innerTen: 0, status: 'InCompetition' }],
      total: { cScore: 900, innerTen: 0, status: 'InCompetition' },
    })
    s.resetEvent(event)
    expect([s.latestShot, s.shotList, s.seriesScores, s.totalScore]).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
    ])
    expect(s.acc).toBe('RING')
  })

  it('an event score without series leaves the series absent', () => {
    const s = useScoreStore()
    for (const series of [[], null]) {
      s.setEventScore({ tNum: 1, series: series as never, total: { cScore: 5, innerTen: 0, status: 'Finished' } })
      expect(s.seriesScores).toBeUndefined()
      expect(s.totalScore?.cScore).toBe(5)
    }
  })

  it.each([
    ['a mode change', (s: ReturnType<typeof useScoreStore>) => s.setMode('R')],
    ['a new aim', (s: ReturnType<typeof useScoreStore>) => s.applyTrajectory(point())],
  ])('%s removes the latest shot', (_name, act) => {
    const s = useScoreStore()
    s.setLatestShot(shot())
    act(s)
    expect(s.latestShot).toBeUndefined()
  })

  it('follow-through points keep the latest shot', () => {
    const s = useScoreStore()
    s.setLatestShot(shot())
    s.applyTrajectory(point({ trajStatus: 'B' }))
    s.applyTrajectory(point({ aiming: false }))
    expect(s.latestShot).toBeDefined()
  })

  it('recent hits: newest run of the current mode, at most 10, disabled left out, none while aiming', () => {
    const s = useScoreStore()
    const list = [
      shot({ sId: 'old-r', mode: 'R' }),
      ...Array.from({ length: 12 }, (_, i) => shot({ sId: `s${i}`, disabled: i === 11 })),
    ]
    s.setShotList({ sList: list, allShots: 13, enabledShots: 12, mShots: 1, sShots: 12 })
    expect(s.oldShotList.map((x) => x.sId)).toEqual(['s1', 's2', 's3', 's4', 's5', 's6', 's7', 's8', 's9', 's10'])
    s.setMode('R')
    expect(s.oldShotList).toEqual([])
    s.setMode('S')
    s.applyTrajectory(point())
    expect(s.oldShotList).toEqual([])
  })
})

describe('target store', () => {
  it('a manual shot clears the trace, a hit from the target does not', () => {
    const t = useTargetStore()
    t.applyTrajectory(point({ x: 120, y: 340 }))
    expect(t.trajectoryBeforeShot).toBe('120,-340 ')
    t.onShot(shot())
    expect(t.trajectoryBeforeShot).toBe('120,-340 ')
    t.onShot(shot({ manual: true }))
    expect(t.trajectoryBeforeShot).toBe('')
  })

  it('the trace follows the points: shot, follow-through, end of aim', () => {
    const t = useTargetStore()
    t.applyTrajectory(point({ x: 1, y: 1 }))
    t.applyTrajectory(point({ x: 2, y: 2, trajStatus: 'T' }))
    t.applyTrajectory(point({ x: 3, y: 3, trajStatus: 'B', ready: false }))
    expect([t.trajectoryBeforeShot, t.trajectoryAfterShot, t.trajectoryBeforeShotCount]).toEqual([
      '1,-1 2,-2 ',
      '2,-2 3,-3 ',
      1,
    ])
    expect(t.trajectoryTail).toEqual({ x: 3, y: -3 })
    expect(t.ready).toBe(false)
    t.applyTrajectory(point({ aiming: false }))
    expect([t.aiming, t.trajectoryTail, t.trajectoryBeforeShot]).toEqual([false, {}, '1,-1 2,-2 '])
  })

  it('a trace reaching 900 aiming points keeps its newest 450 and grows on', () => {
    const t = useTargetStore()
    for (let i = 1; i <= 901; i++) t.applyTrajectory(point({ x: i, y: 0 }))
    expect(t.trajectoryBeforeShotCount).toBe(451)
    expect(t.trajectoryBeforeShot.startsWith('451,0 ')).toBe(true)
    expect(t.trajectoryBeforeShot.endsWith('901,0 ')).toBe(true)
  })

  it('a mode change sets the mode and clears the trace', () => {
    const t = useTargetStore()
    t.applyTrajectory(point())
    t.setMode('R')
    expect([t.mode, t.trajectoryBeforeShot, t.trajectoryBeforeShotCount]).toEqual(['R', '', 0])
  })

  it('takes status and version from the link', () => {
    const t = useTargetStore()
    t.setStatus({ status: 'CONNECTED', version: '2.14' })
    expect([t.connectionStatus, t.version]).toEqual(['CONNECTED', '2.14'])
  })
})

describe('mqtt store', () => {
  it('takes the lane configuration sent by the range officer', () => {
    const m = useMqttStore()
    m.setLaneConfig({ lName: 'A', startNum: 12, shooterName: 'Kim', shooterNation: 'KOR' })
    expect([m.laneName, m.startNumber, m.shooterName, m.shooterNation]).toEqual(['A', 12, 'Kim', 'KOR'])
    m.setBrokerStatus('CONNECTING')
    expect(m.brokerStatus).toBe('CONNECTING')
  })
})
