// Connecting to the project's broker from the title bar's button.
import { notify } from '@volara/common'
import { go } from './api'

export const MSG_BROKER_SETTINGS_INCOMPLETE = 'ブローカー接続設定が十分ではありません'

// Returns whether a connection was started; without protocol, host or port nothing is called.
export async function connectToProjectBroker(): Promise<boolean> {
  const p = go().project.ProjectApi
  const [protocol, host, port] = await Promise.all([p.GetMqttProtocol(), p.GetMqttHost(), p.GetMqttPort()])
  if (!protocol || !host || !port) {
    await notify(MSG_BROKER_SETTINGS_INCOMPLETE, 'error')
    return false
  }
  const [user, password, ca, cert, key, targets] = await Promise.all([
    p.GetMqttUser(),
    p.GetMqttPassword(),
    p.GetMqttCAFilePath(),
    p.GetMqttClientCertFilePath(),
    p.GetMqttClientKeyFilePath(),
    p.ListTarget(),
  ])
  const numbers = (targets ?? []).map((t) => t.tNum)
  await go().mqtt.MqttApi.Connect(protocol, host, port, user, password, ca, cert, key, numbers)
  return true
}
