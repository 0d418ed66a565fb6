import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import { projectRoutes } from './routes-project'
import ControlView from './views/control/ControlView.vue'
import FinalView from './views/final/FinalView.vue'
import Placeholder from './views/PlaceholderView.vue'

// Every screen the title bar links to must resolve even before its own routes exist, so that the
// tabs and the start redirect never lead nowhere.
const fallbacks: RouteRecordRaw[] = [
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
  { path: '/start-list', name: 'StartList', component: Placeholder },
  { path: '/shot-log', name: 'ShotLog', component: Placeholder },
]

function namesOf(routes: readonly RouteRecordRaw[]): Set<string> {
  const names = new Set<string>()
  for (const r of routes) {
    if (typeof r.name === 'string') names.add(r.name)
    if (r.children) for (const n of namesOf(r.children)) names.add(n)
  }
  return names
}

const provided = namesOf(projectRoutes)
const missing = fallbacks.filter((r) => !provided.has(r.name as string) && !provided.has(r.path))

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: { name: 'ProjectGeneral' } },
  ...projectRoutes,
  ...missing,
  { path: '/control', name: 'Control', component: ControlView },
  { path: '/final', name: 'Final', component: FinalView },
]

export const router = createRouter({ history: createWebHashHistory(), routes })
