// The broker link as the back end reports it.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { EventsReady, goApi } from '@volara/common'
import { EventsOn } from '../events'
import type { Go } from '../bindings'

export const useMqttStore = defineStore('mqtt', () => {
  const brokerStatus = ref<string>('DISCONNECTED')
  // The page draws behind the lanes and the view thins their traces meanwhile (never the shots).
  const traceThinning = ref(false)
  let installed = false

  // The view may have connected before this page attached; ask once, unless an event overtakes the answer.
  function install(): void {
    if (installed) return
    installed = true
    let heard = false
    EventsOn('ChangedBrokerStatus', (status: string) => {
      heard = true
      brokerStatus.value = status
    })
    EventsOn('ChangedTraceThinning', (on: boolean) => (traceThinning.value = on === true))
    EventsReady()
      .then(() => goApi<Go>().mqtt.MqttApi.GetBrokerStatus())
      .then((status: string) => {
        if (!heard && typeof status === 'string' && status !== '') brokerStatus.value = status
      })
      .catch(() => {})
  }

  return { brokerStatus, traceThinning, install }
})
