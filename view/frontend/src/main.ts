import '@volara/common/style.css'
import { createVolaraApp, useReportedClocks } from '@volara/common'
import App from './App.vue'
import { router } from './router'
import { useMqttStore } from './stores/mqtt'
import { useTargetStore } from './stores/target'

const { app, pinia } = createVolaraApp(App, router)
app.mount('#app')
useMqttStore(pinia).install()
useTargetStore(pinia).install()
useReportedClocks(pinia).install()
