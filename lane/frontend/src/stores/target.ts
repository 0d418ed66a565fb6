// The target link and the aiming trace.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { applyTrajectoryPoint, clearTrace, type ConfirmedShot, type TracePoint, type Trajectory } from '@volara/common'
import { EventsOn } from '../events'
import type { TargetConInfo } from '../bindings'
import { go } from '../api'

export const useTargetStore = defineStore('target', () => {
  const connectionStatus = ref<string>('DISCONNECTED')
  const version = ref('')
  const mode = ref<string>('S')
  const aiming = ref(false)
  const ready = ref(false)
  const trajectoryBeforeShot = ref('')
  const trajectoryBeforeShotCount = ref(0)
  const trajectoryAfterShot = ref('')
  const trajectoryTail = ref<TracePoint>({})

  // The kit's trace rules work on one record; this view of the store's fields is that record.
  const trace = {
    get aiming() {
      return aiming.value
    },
    set aiming(v: boolean) {
      aiming.value = v
    },
    get ready() {
      return ready.value
    },
    set ready(v: boolean) {
      ready.value = v
    },
    get trajectoryBeforeShot() {
      return trajectoryBeforeShot.value
    },
    set trajectoryBeforeShot(v: string) {
      trajectoryBeforeShot.value = v
    },
    get trajectoryBeforeShotCount() {
      return trajectoryBeforeShotCount.value
    },
    set trajectoryBeforeShotCount(v: number) {
      trajectoryBeforeShotCount.value = v
    },
    get trajectoryAfterShot() {
      return trajectoryAfterShot.value
    },
    set trajectoryAfterShot(v: string) {
      trajectoryAfterShot.value = v
    },
    get trajectoryTail() {
      return trajectoryTail.value
    },
    set trajectoryTail(v: TracePoint) {
      trajectoryTail.value = v
    },
  }

  function clear(): void {
    clearTrace(trace)
  }

  function applyTrajectory(p: Trajectory): void {
    applyTrajectoryPoint(trace, p)
  }

  function setStatus(info: TargetConInfo): void {
    connectionStatus.value = info.status
    version.value = info.version
  }

  function setMode(m: string): void {
    mode.value = m
    clear()
  }

  function onShot(shot: ConfirmedShot): void {
    // An inserted zero ends whatever trace was on the face; a hit keeps the trace that led to it.
    if (shot.manual) clear()
  }

  function install(): () => void {
    const offs = [
      EventsOn('ResetEvent', clear),
      EventsOn('ConfirmedLatestShot', onShot),
      EventsOn('ChangedTargetMode', setMode),
      EventsOn('GeneratedTrajectory', applyTrajectory),
      EventsOn('ChangedTargetStatus', setStatus),
    ]
    return () => offs.forEach((off) => off())
  }

  async function attach(): Promise<void> {
    const api = go()
    const before = connectionStatus.value
    const [m, info] = await Promise.all([api.target.TargetApi.Mode(), api.mqtt.MqttApi.LatestTargetInfo()])
    mode.value = m || mode.value
    if (connectionStatus.value === before && info?.conStatus) connectionStatus.value = info.conStatus
  }

  return {
    connectionStatus,
    version,
    mode,
    aiming,
    ready,
    trajectoryBeforeShot,
    trajectoryBeforeShotCount,
    trajectoryAfterShot,
    trajectoryTail,
    clear,
    applyTrajectory,
    setStatus,
    setMode,
    onShot,
    install,
    attach,
  }
})
