// The broker link and the lane configuration the range officer sent.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { EventsReady } from '@volara/common'
import { EventsOn } from '../events'
import type { ChangeLaneConfigParameter } from '../bindings'
import { go } from '../api'

export const useMqttStore = defineStore('mqtt', () => {
  const brokerStatus = ref<string>('DISCONNECTED')
  const laneName = ref('')
  const startNumber = ref(0)
  const shooterName = ref('')
  const shooterNation = ref('')

  function setBrokerStatus(s: string): void {
    brokerStatus.value = s
  }

  function setLaneConfig(
    p: Pick<ChangeLaneConfigParameter, 'lName' | 'startNum' | 'shooterName' | 'shooterNation'>,
  ): void {
    laneName.value = p.lName ?? ''
    startNumber.value = p.startNum ?? 0
    shooterName.value = p.shooterName ?? ''
    shooterNation.value = p.shooterNation ?? ''
  }

  function install(): () => void {
    const offs = [
      EventsOn('ChangedBrokerStatus', setBrokerStatus),
      EventsOn('RequestedChangeLaneConfig', setLaneConfig),
    ]
    return () => offs.forEach((off) => off())
  }

  async function attach(): Promise<void> {
    await EventsReady()
    const before = {
      status: brokerStatus.value,
      lane: laneName.value,
      start: startNumber.value,
      name: shooterName.value,
    }
    const [status, info] = await Promise.all([
      go().mqtt.MqttApi.GetBrokerStatus(),
      go().mqtt.MqttApi.LatestTargetInfo(),
    ])
    if (brokerStatus.value === before.status && status) brokerStatus.value = status
    const untouched =
      laneName.value === before.lane && startNumber.value === before.start && shooterName.value === before.name
    if (untouched && info) setLaneConfig(info)
  }

  return {
    brokerStatus,
    laneName,
    startNumber,
    shooterName,
    shooterNation,
    setBrokerStatus,
    setLaneConfig,
    install,
    attach,
  }
})
