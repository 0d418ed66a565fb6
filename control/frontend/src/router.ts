import { createRouter, createWebHashHistory } from 'vue-router'
import Placeholder from './views/PlaceholderView.vue'

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: { name: 'ProjectGeneral' } },
    {
      path: '/project',
      name: 'Project',
      component: Placeholder,
      redirect: { name: 'ProjectGeneral' },
      children: [
        { path: 'general', name: 'ProjectGeneral', component: Placeholder },
        { path: 'network', name: 'ProjectNetwork', component: Placeholder },
        { path: 'event', name: 'ProjectEvent', component: Placeholder },
      ],
    },
    { path: '/control', name: 'Control', component: Placeholder },
    { path: '/start-list', name: 'StartList', component: Placeholder },
    { path: '/shot-log', name: 'ShotLog', component: Placeholder },
  ],
})
