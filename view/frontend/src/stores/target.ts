// What the followed lanes last reported, one entry per target number. Lanes stream aiming traces many times
// a second each, so events are queued and applied once per animation frame, in arrival order: a tile then
// redraws at most once per frame however many points arrived for it.
import { defineStore } from 'pinia'
import { shallowReactive, shallowRef, type ShallowRef } from 'vue'
import {
  EventsOn,
  applyTrajectoryPoint,
  clearTrace,
  emptyTrace,
  goApi,
  startsNewAim,
  type ConfirmedShot,
  type EventScore,
  type SeriesScore,
  type TargetInfo,
  type TotalScore,
  type TraceState,
  type Trajectory,
} from '@volara/common'
import type { Go } from '../bindings'

export const STALE_MS = 3000
export const SWEEP_MS = 1000
// A page in the background gets no animation frames; events are still applied this often.
const FALLBACK_FLUSH_MS = 100

export interface HeldScore {
  series: SeriesScore[] | null
  total: TotalScore
}

type Queued =
  | { kind: 'info'; data: TargetInfo }
  | { kind: 'score'; data: EventScore }
  | { kind: 'shot'; data: ConfirmedShot }
  | { kind: 'trace'; data: Trajectory }

// The arrival time the back end wrote; browsers read at most milliseconds of the fraction.
export function arrivalMillis(timestamp: string | undefined, fallback: number): number {
  if (!timestamp) return fallback
  const trimmed = timestamp.replace(/(\.\d{3})\d+/, '$1')
  const ms = Date.parse(trimmed)
  return Number.isFinite(ms) ? ms : fallback
}

export const useTargetStore = defineStore('target', () => {
  const receivedTargetInformation = shallowReactive(new Map<number, TargetInfo>())
  const receivedEventScore = shallowReactive(new Map<number, HeldScore>())
  const receivedLatestShot = shallowReactive(new Map<number, ConfirmedShot>())
  // Not reactive itself: each target's trace is its own ref, created on first use.
  const traces = new Map<number, ShallowRef<TraceState>>()
  const arrivals = new Map<number, number>()

  const queue: Queued[] = []
  let frame = 0
  let fallback: ReturnType<typeof setTimeout> | undefined
  let sweeper: ReturnType<typeof setInterval> | undefined
  let installed = false
  // Counters for the frame-time measurement.
  const stats = { events: 0, flushes: 0 }

  function receivedTargetNums(): number[] {
    return [...receivedTargetInformation.keys()]
  }

  function traceOf(t: number): ShallowRef<TraceState> {
    let r = traces.get(t)
    if (!r) {
      r = shallowRef(emptyTrace())
      traces.set(t, r)
    }
    return r
  }

  function clearTraceOf(t: number): void {
    const r = traces.get(t)
    if (!r) return
    const next = { ...r.value }
    clearTrace(next)
    r.value = next
  }

  function clearShotAndTrace(t: number): void {
    receivedLatestShot.delete(t)
    clearTraceOf(t)
  }

  function fetchEventScore(t: number): void {
    goApi<Go>()
      .mqtt.MqttApi.GetEventScore(t)
      .then((s: EventScore) => {
        if (s && s.tNum > 0) receivedEventScore.set(s.tNum, { series: s.series, total: s.total })
      })
      .catch(() => {})
  }

  function applyInfo(info: TargetInfo): void {
    const t = info.tNum
    const held = receivedTargetInformation.get(t)
    if (!held) fetchEventScore(t)
    // A new mode or a reset lane starts with a clean face.
    if (!held || held.mode !== info.mode || (held.allShots > 0 && info.allShots === 0)) clearShotAndTrace(t)
    arrivals.set(t, arrivalMillis(info.timestamp, Date.now()))
    receivedTargetInformation.set(t, info)
  }

  function applyShot(shot: ConfirmedShot): void {
    receivedLatestShot.set(shot.tNum, shot)
    if (shot.manual) clearTraceOf(shot.tNum)
  }

  // All of one frame's trace points of a target go into one copy, which replaces the target's trace once.
  function flush(): void {
    if (frame) cancelAnimationFrame(frame)
    clearTimeout(fallback)
    frame = 0
    fallback = undefined
    if (queue.length === 0) return
    stats.flushes++
    const work = new Map<number, TraceState>()
    const batch = queue.splice(0, queue.length)
    const commit = (t: number) => {
      const w = work.get(t)
      if (w) {
        traceOf(t).value = w
        work.delete(t)
      }
    }
    for (const e of batch) {
      switch (e.kind) {
        case 'trace': {
          const p = e.data
          let w = work.get(p.tNum)
          if (!w) {
            w = { ...traceOf(p.tNum).value }
            work.set(p.tNum, w)
          }
          if (startsNewAim(p)) receivedLatestShot.delete(p.tNum)
          applyTrajectoryPoint(w, p, false)
          break
        }
        case 'info':
          commit(e.data.tNum)
          applyInfo(e.data)
          break
        case 'shot':
          commit(e.data.tNum)
          applyShot(e.data)
          break
        case 'score':
          receivedEventScore.set(e.data.tNum, { series: e.data.series, total: e.data.total })
          break
      }
    }
    for (const t of [...work.keys()]) commit(t)
  }

  function enqueue(item: Queued): void {
    stats.events++
    queue.push(item)
    if (!frame) frame = requestAnimationFrame(flush)
    if (fallback === undefined) fallback = setTimeout(flush, FALLBACK_FLUSH_MS)
  }

  // Lanes silent for 3 s lose their tile until they report again.
  function sweep(now = Date.now()): void {
    for (const [t, at] of arrivals) {
      if (now - at <= STALE_MS) continue
      arrivals.delete(t)
      receivedTargetInformation.delete(t)
      receivedEventScore.delete(t)
      receivedLatestShot.delete(t)
    }
  }

  // The C key: every face clean at once.
  function clearAllFaces(): void {
    flush()
    receivedLatestShot.clear()
    for (const t of traces.keys()) clearTraceOf(t)
  }

  function install(): void {
    if (installed) return
    installed = true
    EventsOn('ReceivedTargetInfo', (data: TargetInfo) => enqueue({ kind: 'info', data }))
    EventsOn('ReceivedEventScore', (data: EventScore) => enqueue({ kind: 'score', data }))
    EventsOn('ReceivedLatestShot', (data: ConfirmedShot) => enqueue({ kind: 'shot', data }))
    EventsOn('ReceivedTrajectory', (data: Trajectory) => enqueue({ kind: 'trace', data }))
    sweeper = setInterval(() => sweep(), SWEEP_MS)
  }

  function uninstall(): void {
    clearInterval(sweeper)
  }

  return {
    receivedTargetInformation,
    receivedEventScore,
    receivedLatestShot,
    receivedTargetNums,
    traceOf,
    clearAllFaces,
    flush,
    sweep,
    install,
    uninstall,
    stats,
    // Exposed for the store's unit tests.
    enqueue,
  }
})
