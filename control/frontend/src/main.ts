import '@volara/common/style.css'
import { createVolaraApp } from '@volara/common'
import { EventsOn } from './events'
import App from './App.vue'
import { router } from './router'
import { raiseOpenProjectNotice, useProjectStore } from './stores/project'
import { useTargetStore } from './stores/target'

// Order matters: subscriptions to one event run in the order they were installed, and the project
// pages must hear of a newly opened file before the stores reload the targets.
const { app, pinia } = createVolaraApp(App, router)
app.mount('#app')
EventsOn('OpenedProject', (path: string) => raiseOpenProjectNotice(path))
useProjectStore(pinia).installSubscriptions()
useTargetStore(pinia).installSubscriptions()
