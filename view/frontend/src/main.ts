import '@volara/common/style.css'
import { createVolaraApp, useBridge, useReportedClocks } from '@volara/common'
import App from './App.vue'
import { router } from './router'
import { useMqttStore } from './stores/mqtt'
import { useTargetStore } from './stores/target'

const { app, pinia } = createVolaraApp(App, router)
app.mount('#app')
useMqttStore(pinia).install()
useTargetStore(pinia).install()
useReportedClocks(pinia).install()
// Sixty lanes can send more than the page draws: view then holds and thins them rather than queue them here.
useBridge().reportDrawn()
