import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { ConfirmedShot, TargetInfo, Trajectory } from '@volara/common'

const asked: number[] = []
vi.mock('@volara/common', async (importOriginal) => {
  const real = await importOriginal<typeof import('@volara/common')>()
  return {
    ...real,
    goApi: () => ({
      mqtt: {
        MqttApi: {
          GetEventScore: async (t: number) => {
            asked.push(t)
            return { tNum: t, series: null, total: { cScore: 9000 + t, innerTen: 1, status: 'InCompetition' } }
          },
        },
      },
    }),
  }
})

const { useTargetStore, arrivalMillis } = await import('./target')

function info(tNum: number, over: Partial<TargetInfo> = {}): TargetInfo {
  return {
    tNum,
    lName: '',
    startNum: 0,
    shooterName: '',
    shooterNation: '',
    mode: 'S',
    targetType: 'BP',
    eCd: '',
    acc: 'RING',
    conStatus: 'CONNECTED',
    rdyEx: false,
    allShots: 0,
    enabledShots: 0,
    mShots: 0,
    sShots: 0,
    timestamp: new Date().toISOString(),
    relay: '',
    ...over,
  }
}
const shot = (tNum: number, over: Partial<ConfirmedShot> = {}) =>
  ({ tNum, sId: 'A', cScore: 1000, x: 10, y: 20, mode: 'S', manual: false, ...over }) as ConfirmedShot
const point = (tNum: number, trajStatus: string, x = 1, y = 2, aiming = true): Trajectory => ({
  tNum,
  aiming,
  ready: true,
  score: 0,
  x,
  y,
  trajStatus,
})

describe('target store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    asked.length = 0
  })

  it('asks a new lane for its score once and keeps it under the answer', async () => {
    const s = useTargetStore()
    s.enqueue({ kind: 'info', data: info(4) })
    s.enqueue({ kind: 'info', data: info(4) })
    s.flush()
    await vi.waitFor(() => expect(s.receivedEventScore.get(4)?.total.cScore).toBe(9004))
    expect(asked).toEqual([4])
  })

  it('applies a frame of trace points at once, in order with shots, and tells the tiles once', () => {
    const s = useTargetStore()
    const told: number[] = []
    for (const t of [1, 2, 3]) s.onTrace(t, () => told.push(t))
    s.enqueue({ kind: 'info', data: info(1) })
    s.enqueue({ kind: 'shot', data: shot(1) })
    s.flush()
    told.length = 0
    // A new aim removes the shot; points gather until the frame is applied.
    s.enqueue({ kind: 'trace', data: point(1, 'R', 5, 6) })
    s.enqueue({ kind: 'trace', data: point(1, 'R', 7, 8) })
    s.enqueue({ kind: 'trace', data: point(3, 'R', 1, 1) })
    s.enqueue({ kind: 'trace', data: point(1, 'T', 9, 9) })
    expect(s.traceOf(1).before).toEqual([])
    s.enqueue({ kind: 'shot', data: shot(1, { sId: 'B' }) })
    s.flush()
    const t = s.traceOf(1)
    expect(t.before).toEqual([5, -6, 7, -8, 9, -9])
    expect(t.after).toEqual([9, -9])
    expect(t.beforeCount).toBe(2)
    expect(told).toEqual([1, 3])
    expect(s.receivedLatestShot.get(1)?.sId).toBe('B') // the shot after the aim stays
    // A manual shot clears the trace, and the tile hears of it.
    s.enqueue({ kind: 'shot', data: shot(1, { manual: true }) })
    s.flush()
    expect(s.traceOf(1).before).toEqual([])
    expect(told).toEqual([1, 3, 1])
  })

  it.each([
    ['a mode change', info(2, { mode: 'R', allShots: 3 }), true],
    ['a reset', info(2, { allShots: 0 }), true],
    ['more shots', info(2, { allShots: 4 }), false],
  ])('%s clears the shot and trace: %s', (_name, next, clears) => {
    const s = useTargetStore()
    s.enqueue({ kind: 'info', data: info(2, { allShots: 3 }) })
    s.enqueue({ kind: 'trace', data: point(2, 'R') })
    s.enqueue({ kind: 'shot', data: shot(2) })
    s.enqueue({ kind: 'info', data: next })
    s.flush()
    expect(s.receivedLatestShot.has(2)).toBe(!clears)
    expect(s.traceOf(2).before.length === 0).toBe(clears)
  })

  it('forgets a lane after 3 s of silence and clears every face on request', () => {
    const s = useTargetStore()
    const now = Date.now()
    s.enqueue({ kind: 'info', data: info(1, { timestamp: new Date(now - 3500).toISOString() }) })
    s.enqueue({ kind: 'info', data: info(2) })
    s.enqueue({ kind: 'shot', data: shot(1) })
    s.enqueue({ kind: 'shot', data: shot(2) })
    s.enqueue({ kind: 'trace', data: point(2, 'B') })
    s.flush()
    s.sweep(now)
    expect(s.receivedTargetNums()).toEqual([2])
    expect(s.receivedLatestShot.has(1)).toBe(false)
    s.clearAllFaces()
    expect(s.receivedLatestShot.size).toBe(0)
    expect(s.traceOf(2).after).toEqual([])
  })

  it('reads the back end time stamps, nanoseconds and all', () => {
    expect(arrivalMillis('2026-12-14T14:50:00.123456789+09:00', 0)).toBe(Date.parse('2026-12-14T05:50:00.123Z'))
    expect(arrivalMillis('garbage', 42)).toBe(42)
  })
})
