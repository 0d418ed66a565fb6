// What the followed lanes last reported, one entry per target number. Lanes stream aiming traces many times
// a second each, so events are queued and applied once per animation frame, in arrival order. Traces are not
// reactive: a frame's points are added to each lane's trace buffer and the tiles that draw them are told once,
// with the set of lanes whose trace changed.
import { defineStore } from 'pinia'
import { shallowReactive, toRaw } from 'vue'
import {
  goApi,
  isSilent,
  parseTimestamp,
  startsNewAim,
  SWEEP_EVERY_MS,
  type ConfirmedShot,
  type EventScore,
  type SeriesScore,
  type TargetInfo,
  type TotalScore,
  type Trajectory,
} from '@volara/common'
import { EventsOn } from '../events'
import type { Go } from '../bindings'
import { applyTracePoint, clearTraceBuffer, emptyTraceBuffer, type TraceBuffer } from './trace_buffer'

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

// The arrival time the back end wrote, or the fallback where it wrote none that reads.
export function arrivalMillis(timestamp: string | undefined, fallback: number): number {
  return parseTimestamp(timestamp) ?? fallback
}

export const useTargetStore = defineStore('target', () => {
  const receivedTargetInformation = shallowReactive(new Map<number, TargetInfo>())
  const receivedEventScore = shallowReactive(new Map<number, HeldScore>())
  const receivedLatestShot = shallowReactive(new Map<number, ConfirmedShot>())
  const rawShots = toRaw(receivedLatestShot)
  const traces = new Map<number, TraceBuffer>()
  const changedTraces = new Set<number>()
  // Per target, whoever draws its trace.
  const traceListeners = new Map<number, Set<() => void>>()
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

  function traceOf(t: number): TraceBuffer {
    let b = traces.get(t)
    if (!b) {
      b = emptyTraceBuffer()
      traces.set(t, b)
    }
    return b
  }

  function clearTraceOf(t: number): void {
    const b = traces.get(t)
    if (!b) return
    clearTraceBuffer(b)
    changedTraces.add(t)
  }

  // Tells whoever draws a changed trace, once per change of the batch.
  function notifyTraces(): void {
    for (const t of changedTraces) {
      const listeners = traceListeners.get(t)
      if (listeners) for (const listener of listeners) listener()
    }
    changedTraces.clear()
  }

  function onTrace(t: number, listener: () => void): () => void {
    let listeners = traceListeners.get(t)
    if (!listeners) {
      listeners = new Set()
      traceListeners.set(t, listeners)
    }
    listeners.add(listener)
    return () => {
      listeners.delete(listener)
      if (listeners.size === 0) traceListeners.delete(t)
    }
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

  function flush(): void {
    if (frame) cancelAnimationFrame(frame)
    clearTimeout(fallback)
    frame = 0
    fallback = undefined
    if (queue.length === 0) return
    stats.flushes++
    const batch = queue.splice(0, queue.length)
    for (const e of batch) {
      switch (e.kind) {
        case 'trace': {
          const p = e.data
          // Looked up first on the plain map: most points come while no shot is held.
          if (startsNewAim(p) && rawShots.has(p.tNum)) receivedLatestShot.delete(p.tNum)
          applyTracePoint(traceOf(p.tNum), p)
          changedTraces.add(p.tNum)
          break
        }
        case 'info':
          applyInfo(e.data)
          break
        case 'shot':
          applyShot(e.data)
          break
        case 'score':
          receivedEventScore.set(e.data.tNum, { series: e.data.series, total: e.data.total })
          break
      }
    }
    notifyTraces()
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
      if (!isSilent(at, now)) continue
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
    notifyTraces()
  }

  function install(): void {
    if (installed) return
    installed = true
    EventsOn('ReceivedTargetInfo', (data: TargetInfo) => enqueue({ kind: 'info', data }))
    EventsOn('ReceivedEventScore', (data: EventScore) => enqueue({ kind: 'score', data }))
    EventsOn('ReceivedLatestShot', (data: ConfirmedShot) => enqueue({ kind: 'shot', data }))
    EventsOn('ReceivedTrajectory', (data: Trajectory) => enqueue({ kind: 'trace', data }))
    sweeper = setInterval(() => sweep(), SWEEP_EVERY_MS)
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
    onTrace,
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
