// The live state of every lane of the project, as control's range recorder holds it: one snapshot
// when the page attaches, then the recorder's changes. The recorder stores every shot, forwards shots
// to SIUS Rank clients, prints a finished lane and forgets a silent one, page or no page; this store
// only shows that (with how many received shots still wait to be written into the project file),
// tracks the shot list of the lane whose detail dialog is open and starts the range officer's manual
// actions (print through the recorder, lane move).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import {
  EventsReady,
  notify,
  type ConfirmedShot,
  type MatchClock,
  type ReportedClock,
  type EventScore,
  type SeriesScore,
  type TargetInfo,
  type TotalScore,
} from '@volara/common'
import { EventsOn } from '../events'
import { go } from '../api'
import { mergeShot, warningsOf, type TargetWarnings } from './live'

export interface Target {
  tNum: number
}

export interface HeldScore {
  seriesScore: SeriesScore[]
  totalScore: TotalScore
}

export interface TrackedShotList {
  receiving: boolean
  shotList: ConfirmedShot[] | undefined
}

// One lane as the recorder reports it ("RecorderLaneChanged", and each lane of GetRangeState).
export interface LaneState {
  tNum: number
  seq: number
  known: boolean
  targetInfo: TargetInfo
  hasScore: boolean
  eventScore: EventScore
  hasClock?: boolean
  clock?: MatchClock
}

// The recorder's queue of received shots: how many wait to be written, and why the last write failed.
export interface ShotStore {
  pending: number
  error: string
}

export interface RangeState {
  seq: number
  brokerStatus: string
  lanes: LaneState[] | null
  shotStore?: ShotStore
}

export const MSG_MOVE_DONE = '射座移動処理を実行しました'
export const MSG_MOVE_SAME = '移動元と移動先が同じ標的番号です'
export const MSG_MOVE_NO_SOURCE = '移動元の標的がプロジェクトに存在しません'
export const MSG_MOVE_NO_DEST = '移動先の標的がプロジェクトに存在しません'
export const MSG_MOVE_NO_SOURCE_INFO = '移動元の標的情報を取得できません'
export const MSG_MOVE_NO_DEST_INFO = '移動先の標的情報を取得できません'
export const MSG_MOVE_DEST_HAS_SHOTS =
  '移動先の標的にはすでにショットデータが記録されています 先にデータリセットを実行してください'
export const MSG_MOVE_BAD_EVENT = '種目情報が不正です'
export const MSG_MOVE_NOT_SENT = '移動先の標的へ射座移動のコマンドを送信できませんでした'
// The destination lane holds fewer shots than were moved: the officer must check it before it shoots on.
export function moveShortText(held: number, moved: number): string {
  return `移動先の標的が保持しているショットは移動した${moved}発のうち${held}発です 移動先の標的を確認してください`
}

export const useTargetStore = defineStore('target', () => {
  const selectedTargets = ref<number[]>([])
  const targets = ref<Target[] | undefined>(undefined)
  const brokerStatus = ref<string>('DISCONNECTED')
  const receivedTargetInformation = ref(new Map<number, TargetInfo>())
  const receivedEventScore = ref(new Map<number, HeldScore>())
  const receivedShotList = ref(new Map<number, TrackedShotList>())
  const shotStore = ref<ShotStore>({ pending: 0, error: '' })
  // The clock each lane counts, with when its state arrived: the time left counts down from then.
  const receivedClock = ref(new Map<number, ReportedClock>())

  const targetNumbers = computed(() => (targets.value ?? []).map((t) => t.tNum))

  const targetInformations = computed<TargetInfo[]>(() =>
    (targets.value ?? []).map((t) => receivedTargetInformation.value.get(t.tNum) ?? ({ tNum: t.tNum } as TargetInfo)),
  )

  const targetWarnings = computed<TargetWarnings[]>(() =>
    (targets.value ?? []).map((t) => warningsOf(t.tNum, receivedTargetInformation.value.get(t.tNum))),
  )

  function warnings(t: number): TargetWarnings {
    return warningsOf(t, receivedTargetInformation.value.get(t))
  }

  function updateSelectedTargets(list: number[]): void {
    selectedTargets.value = [...list]
  }

  async function updateTargets(): Promise<void> {
    const list = await go().project.ProjectApi.ListTarget()
    targets.value = (list ?? []).map((t) => ({ ...t }))
  }

  function clearTargets(): void {
    targets.value = undefined
  }

  function storeScore(score: EventScore): void {
    receivedEventScore.value.set(score.tNum, { seriesScore: score.series ?? [], totalScore: score.total })
  }

  // --- The recorder's state -------------------------------------------------------------------------

  // The newest change applied per lane: an event older than the snapshot, or than an event already
  // applied, changes nothing.
  const appliedSeq = new Map<number, number>()

  function onLaneState(state: LaneState): void {
    const t = state.tNum
    if (state.seq <= (appliedSeq.get(t) ?? 0)) return
    appliedSeq.set(t, state.seq)
    if (state.hasClock && state.clock) receivedClock.value.set(t, { clock: state.clock, at: Date.now(), lateShots: [] })
    else receivedClock.value.delete(t)
    if (!state.known) {
      receivedTargetInformation.value.delete(t)
      receivedEventScore.value.delete(t)
      if (receivedShotList.value.has(t)) receivedShotList.value.set(t, { receiving: false, shotList: undefined })
      return
    }
    receivedTargetInformation.value.set(t, state.targetInfo)
    if (state.hasScore) storeScore(state.eventScore)
    else receivedEventScore.value.delete(t)
  }

  function onRangeState(range: RangeState): void {
    const lanes = range.lanes ?? []
    const held = new Set(lanes.map((l) => l.tNum))
    for (const t of [...receivedTargetInformation.value.keys()]) {
      if (!held.has(t)) onLaneState({ tNum: t, seq: range.seq, known: false } as LaneState)
    }
    for (const lane of lanes) onLaneState({ ...lane, seq: range.seq })
    if (range.shotStore) shotStore.value = range.shotStore
  }

  async function refreshShotStore(): Promise<void> {
    const status = await go().project.ProjectApi.GetShotStoreStatus()
    if (status) shotStore.value = status
  }

  // --- Event handlers -------------------------------------------------------------------------------

  function onBrokerStatus(status: string): void {
    brokerStatus.value = status
    // The recorder forgets every lane itself and says so lane by lane; a tracked list is the page's.
    if (status !== 'CONNECTED') receivedShotList.value.clear()
  }

  function onLatestShotTrack(shot: ConfirmedShot): void {
    if (receivedShotList.value.get(shot.tNum)?.receiving) addShotToShotList(shot)
  }

  // --- Shot-list tracking ---------------------------------------------------------------------------

  async function fetchShotList(t: number): Promise<void> {
    if (!receivedTargetInformation.value.has(t)) return
    receivedShotList.value.set(t, { receiving: true, shotList: undefined })
    const list = (await go().mqtt.MqttApi.GetShotList(t)) ?? []
    if (receivedShotList.value.get(t)?.receiving) receivedShotList.value.set(t, { receiving: true, shotList: list })
    await go().project.ProjectApi.AddShotLog(list)
  }

  function addShotToShotList(shot: ConfirmedShot): void {
    const entry = receivedShotList.value.get(shot.tNum)
    if (!entry?.shotList) return
    entry.shotList = mergeShot(entry.shotList, shot)
  }

  function changeShot(t: number, sId: string, change: (s: ConfirmedShot) => void): void {
    const shot = receivedShotList.value.get(t)?.shotList?.find((s) => s.sId === sId)
    if (shot) change(shot)
  }

  function changeShotDisabledStatusOfShotList(t: number, sId: string, flag: boolean): void {
    changeShot(t, sId, (s) => (s.disabled = flag))
  }

  function changeShotExtrashotStatusOfShotList(t: number, sId: string, flag: boolean): void {
    changeShot(t, sId, (s) => (s.extra = flag))
  }

  function clearShotList(t: number): void {
    receivedShotList.value.set(t, { receiving: false, shotList: undefined })
  }

  // --- Printing -------------------------------------------------------------------------------------

  // The recorder prints from what it holds of the lane, says why it cannot, and stores the printed list.
  async function printScoreReport(t: number): Promise<void> {
    await go().recorder.RecorderApi.PrintScoreReport(t)
  }

  async function printShotLogReport(t: number): Promise<void> {
    await go().recorder.RecorderApi.PrintShotLogReport(t)
  }

  // --- Lane move ------------------------------------------------------------------------------------

  async function moveScoreAndLane(from: number, to: number): Promise<boolean> {
    const fail = async (text: string) => {
      await notify(text, 'error')
      return false
    }
    if (from === to) return fail(MSG_MOVE_SAME)
    if (!targetNumbers.value.includes(from)) return fail(MSG_MOVE_NO_SOURCE)
    if (!targetNumbers.value.includes(to)) return fail(MSG_MOVE_NO_DEST)
    const source = receivedTargetInformation.value.get(from)
    if (!source) return fail(MSG_MOVE_NO_SOURCE_INFO)
    if (!receivedTargetInformation.value.has(to)) return fail(MSG_MOVE_NO_DEST_INFO)
    if (warnings(to).hasShots) return fail(MSG_MOVE_DEST_HAS_SHOTS)
    const lName = source.lName ?? ''
    const startNum = source.startNum ?? 0
    const shooterName = source.shooterName ?? ''
    const shooterNation = source.shooterNation ?? ''
    // The shooter stays in the relay it is ranked in.
    const relay = source.relay ?? ''
    const api = go()
    const event = await api.mqtt.MqttApi.GetEvent(from)
    if ((event?.eCd ?? '') !== (source.eCd ?? '')) return fail(MSG_MOVE_BAD_EVENT)
    const shots = (await api.mqtt.MqttApi.GetShotList(from)) ?? []
    // The recorder stores the moved shots whatever the destination ends up holding.
    const held = await api.recorder.RecorderApi.MoveLaneOfRelay(
      to,
      lName,
      startNum,
      shooterName,
      shooterNation,
      relay,
      event,
      shots,
    )
    if (held < 0) return fail(MSG_MOVE_NOT_SENT)
    if (held < shots.length) return fail(moveShortText(held, shots.length))
    await notify(MSG_MOVE_DONE, 'success')
    return true
  }

  // --- Subscriptions --------------------------------------------------------------------------------

  function installSubscriptions(): void {
    let heardStatus = false
    EventsOn('ChangedBrokerStatus', (s: string) => {
      heardStatus = true
      onBrokerStatus(s)
    })
    EventsOn('RecorderLaneChanged', (s: LaneState) => onLaneState(s))
    EventsOn('ReceivedLatestShot', (s: ConfirmedShot) => onLatestShotTrack(s))
    // The recorder ran before this page attached (a window opened later, a page that replaced
    // another, a service): its state once, then its changes.
    EventsReady()
      .then(() => go().recorder.RecorderApi.GetRangeState())
      .then((range) => {
        if (!range) return
        if (!heardStatus && range.brokerStatus) onBrokerStatus(range.brokerStatus)
        onRangeState(range)
      })
      .catch(() => {})
  }

  return {
    selectedTargets,
    targets,
    brokerStatus,
    receivedTargetInformation,
    receivedEventScore,
    receivedShotList,
    shotStore,
    refreshShotStore,
    receivedClock,
    targetNumbers,
    targetInformations,
    targetWarnings,
    warnings,
    updateSelectedTargets,
    updateTargets,
    clearTargets,
    fetchShotList,
    clearShotList,
    addShotToShotList,
    changeShotDisabledStatusOfShotList,
    changeShotExtrashotStatusOfShotList,
    printScoreReport,
    printShotLogReport,
    moveScoreAndLane,
    onBrokerStatus,
    onLaneState,
    onRangeState,
    onLatestShotTrack,
    installSubscriptions,
  }
})
