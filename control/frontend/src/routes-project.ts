// Routes of the project, start-list and shot-log screens. The grid screens load on first visit, so the data
// grid stays out of the start-up bundle.
import type { RouteRecordRaw } from 'vue-router'
import ProjectView from './views/project/ProjectView.vue'
import GeneralPage from './views/project/GeneralPage.vue'
import NetworkPage from './views/project/NetworkPage.vue'
import EventPage from './views/project/EventPage.vue'

export const projectRoutes: RouteRecordRaw[] = [
  {
    path: '/project',
    name: 'Project',
    component: ProjectView,
    redirect: { name: 'ProjectGeneral' },
    children: [
      { path: 'general', name: 'ProjectGeneral', component: GeneralPage },
      { path: 'network', name: 'ProjectNetwork', component: NetworkPage },
      { path: 'event', name: 'ProjectEvent', component: EventPage },
    ],
  },
  { path: '/start-list', name: 'StartList', component: () => import('./views/project/StartListView.vue') },
  { path: '/shot-log', name: 'ShotLog', component: () => import('./views/project/ShotLogView.vue') },
]
