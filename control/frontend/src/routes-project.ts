// Routes of the project, start-list and shot-log screens.
import type { RouteRecordRaw } from 'vue-router'

export const projectRoutes: RouteRecordRaw[] = []
