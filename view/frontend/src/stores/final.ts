// The final's board as control last published it. The broker keeps it, so the view hears it on every
// connection; a page that attaches later asks the back end once, unless an event overtakes the answer.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'
import { EventsReady, goApi, type FinalBoard } from '@volara/common'
import { EventsOn } from '../events'
import type { Go } from '../bindings'

export const useFinalStore = defineStore('final', () => {
  const board = shallowRef<Partial<FinalBoard> | null>(null)
  let installed = false

  function install(): void {
    if (installed) return
    installed = true
    let heard = false
    EventsOn('ReceivedFinalBoard', (b: Partial<FinalBoard>) => {
      heard = true
      board.value = b
    })
    EventsReady()
      .then(() => goApi<Go>().mqtt.MqttApi.GetFinalBoard())
      .then((b: Partial<FinalBoard>) => {
        if (!heard) board.value = b
      })
      .catch(() => {})
  }

  return { board, install }
})
