// Commands of the target control screen that several controls share.
import type { Event } from '../../bindings'
import { go } from '../../api'

export function emptyEvent(): Event {
  return {
    eCd: '',
    eventName: '',
    config: { stages: [], serieses: [], targetType: '', acc: '', innerTenScore: 0, trajectory: false },
  }
}

// An empty code clears the lane's event.
export async function sendEventByCode(t: number, code: string | undefined): Promise<void> {
  const api = go()
  const event = code ? await api.project.ProjectApi.GetEvent(code) : emptyEvent()
  await api.mqtt.MqttApi.ChangeEvent(t, event)
}

// Lane configuration and event of one target from the start list of a relay; a target the start list
// does not name is left alone.
export async function configureFromStartList(relay: string, t: number): Promise<void> {
  const api = go()
  const row = await api.project.ProjectApi.GetStartData(relay, t)
  if (!row || !row.relay || !row.tNum) return
  await api.mqtt.MqttApi.ChangeLaneConfigOfRelay(
    row.tNum,
    row.lName,
    row.startNum,
    row.shooterName,
    row.shooterNation,
    row.relay,
  )
  await sendEventByCode(row.tNum, row.eCd)
}
