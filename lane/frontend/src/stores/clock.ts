// The lane's match clock, as the lane itself counts it (its back end sounds the tones).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { EventsReady, type MatchClock } from '@volara/common'
import { EventsOn } from '../events'
import { go } from '../api'

export const useClockStore = defineStore('clock', () => {
  const clock = ref<MatchClock | null>(null)
  let changed = false

  function setClock(c: MatchClock): void {
    changed = true
    clock.value = c
  }

  function install(): () => void {
    return EventsOn('ChangedMatchClock', setClock)
  }

  async function attach(): Promise<void> {
    await EventsReady()
    const c = await go().clock.MatchClockApi.GetMatchClock()
    // A change that arrived meanwhile is newer than the answer.
    if (!changed && c) clock.value = c
  }

  return { clock, setClock, install, attach }
})
