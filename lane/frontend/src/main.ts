import '@volara/common/style.css'
import { createVolaraApp } from '@volara/common'
import { EventsOn } from './events'
import App from './App.vue'
import { router } from './router'
import { useTargetStore } from './stores/target'
import { useScoreStore } from './stores/score'
import { useMqttStore } from './stores/mqtt'
import { useClockStore } from './stores/clock'
import { rememberEventSettings } from './settings'
import type { ChangeEventParameter } from './bindings'

const { app, pinia } = createVolaraApp(App, router)
app.mount('#app')

const target = useTargetStore(pinia)
const score = useScoreStore(pinia)
const mqtt = useMqttStore(pinia)
const clock = useClockStore(pinia)
target.install()
score.install()
mqtt.install()
clock.install()
EventsOn('RequestedChangeEvent', (p: ChangeEventParameter) => void rememberEventSettings(p).catch(() => {}))
// The lane may have been running for hours before this page was opened.
void Promise.allSettled([target.attach(), score.attach(), mqtt.attach(), clock.attach()])
