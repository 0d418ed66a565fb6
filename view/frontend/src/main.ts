import '@volara/common/style.css'
import { createVolaraApp } from '@volara/common'
import App from './App.vue'
import { router } from './router'

const { app } = createVolaraApp(App, router)
app.mount('#app')
