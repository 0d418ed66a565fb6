// What the scoring engine last reported, as the target screen shows it.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { recentHits, startsNewAim, type ConfirmedShot, type Trajectory } from '@volara/common'
import { EventsOn } from '../events'
import type { Event, EventScore, SeriesScore, ShotListInfo, TotalScore } from '../bindings'
import { go } from '../api'

export const useScoreStore = defineStore('score', () => {
  const event = ref<Event | undefined>()
  const seriesScores = ref<SeriesScore[] | undefined>()
  const totalScore = ref<TotalScore | undefined>()
  const shotList = ref<ConfirmedShot[] | undefined>()
  const latestShot = ref<ConfirmedShot | undefined>()
  const aiming = ref(false)
  const mode = ref<string>('S')
  const readyExtrashot = ref(false)

  // Without an event nothing says how to round, and one decimal hides nothing.
  const acc = computed(() => event.value?.config?.acc || 'DECIMAL')
  const oldShotList = computed(() => recentHits(shotList.value, mode.value, aiming.value))

  function resetEvent(e: Event): void {
    event.value = e
    seriesScores.value = undefined
    totalScore.value = undefined
    shotList.value = undefined
    latestShot.value = undefined
  }

  function setEventScore(s: EventScore): void {
    seriesScores.value = s.series && s.series.length > 0 ? s.series : undefined
    totalScore.value = s.total
  }

  function setShotList(info: ShotListInfo): void {
    shotList.value = info.sList ?? []
  }

  function setLatestShot(shot: ConfirmedShot): void {
    latestShot.value = shot
  }

  function setMode(m: string): void {
    mode.value = m
    latestShot.value = undefined
  }

  function applyTrajectory(p: Trajectory): void {
    if (startsNewAim(p)) latestShot.value = undefined
    aiming.value = p.aiming
  }

  function setReadyExtrashot(ready: boolean): void {
    readyExtrashot.value = ready
  }

  function install(): () => void {
    const offs = [
      EventsOn('ResetEvent', resetEvent),
      EventsOn('ConfirmedLatestEventScore', setEventScore),
      EventsOn('ConfirmedLatestShotList', setShotList),
      EventsOn('ConfirmedLatestShot', setLatestShot),
      EventsOn('ChangedTargetMode', setMode),
      EventsOn('GeneratedTrajectory', applyTrajectory),
      EventsOn('ChangedReadyExtrashot', setReadyExtrashot),
    ]
    return () => offs.forEach((off) => off())
  }

  // A page opened (or reloaded) after the lane started has missed the events so far; the engine's getters
  // give the same picture. An event that arrives meanwhile is newer, so it is not overwritten.
  async function attach(): Promise<void> {
    const api = go()
    const seen = { event: event.value, shots: shotList.value, score: totalScore.value }
    const [e, shots, score, extra, m] = await Promise.all([
      api.score.ScoreManagerApi.GetEvent(),
      api.score.ScoreManagerApi.GetShotList(),
      api.score.ScoreManagerApi.GetEventScore(0),
      api.score.ScoreManagerApi.ReadyExtra(),
      api.target.TargetApi.Mode(),
    ])
    if (event.value === seen.event && e) event.value = e
    if (shotList.value === seen.shots && e) shotList.value = shots ?? []
    if (totalScore.value === seen.score && e) setEventScore(score)
    readyExtrashot.value = extra
    mode.value = m || mode.value
  }

  return {
    event,
    seriesScores,
    totalScore,
    shotList,
    latestShot,
    aiming,
    mode,
    readyExtrashot,
    acc,
    oldShotList,
    resetEvent,
    setEventScore,
    setShotList,
    setLatestShot,
    setMode,
    applyTrajectory,
    setReadyExtrashot,
    install,
    attach,
  }
})
