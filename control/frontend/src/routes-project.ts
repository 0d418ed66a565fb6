// Routes of the project, start-list and shot-log screens.
import type { RouteRecordRaw } from 'vue-router'
import ProjectView from './views/project/ProjectView.vue'
import GeneralPage from './views/project/GeneralPage.vue'
import NetworkPage from './views/project/NetworkPage.vue'
import EventPage from './views/project/EventPage.vue'
import StartListView from './views/project/StartListView.vue'
import ShotLogView from './views/project/ShotLogView.vue'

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
  { path: '/start-list', name: 'StartList', component: StartListView },
  { path: '/shot-log', name: 'ShotLog', component: ShotLogView },
]
