// Our broker on a loopback port, started as the range starts it, for every browser test that needs MQTT.
import { freePort, type RunningProgram, type Volara } from './fixtures'

export interface Broker {
  port: number
  program: RunningProgram
  restart(): Promise<void>
}

// Ready once the broker says its listener is serving. Given a `port`, it takes the one an earlier broker
// had, so lanes and programs configured for that broker find the new one.
export async function startBroker(volara: Volara, port?: number): Promise<Broker> {
  const p = port ?? (await freePort())
  const start = () =>
    volara.start('broker', { raw: true, args: ['-p', String(p)], readyLine: new RegExp(`TCP port ${p} standby`) })
  const broker: Broker = {
    port: p,
    program: await start(),
    restart: async () => {
      await broker.program.stop()
      broker.program = await start()
    },
  }
  return broker
}
