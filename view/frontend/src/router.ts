import { createRouter, createWebHashHistory } from 'vue-router'
import TargetView from './views/TargetView.vue'
import ConfigView from './views/ConfigView.vue'

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', name: 'Target', component: TargetView },
    { path: '/config', name: 'Config', component: ConfigView },
  ],
})
