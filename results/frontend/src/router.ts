import { createRouter, createWebHistory } from 'vue-router'
import EventsPage from './views/EventsPage.vue'
import RankingPage from './views/RankingPage.vue'
import PrintPage from './views/PrintPage.vue'
import ShooterPage from './views/ShooterPage.vue'
import FinalPage from './views/FinalPage.vue'

export const router = createRouter({
  history: createWebHistory(),
  routes: [
    { path: '/', name: 'Events', component: EventsPage },
    { path: '/events/:code/print', name: 'Print', component: PrintPage, props: true },
    { path: '/events/:code', name: 'Ranking', component: RankingPage, props: true },
    { path: '/lanes/:tNum', name: 'Shooter', component: ShooterPage, props: true },
    { path: '/final', name: 'Final', component: FinalPage },
  ],
})
