// Start-up shared by the three programs' front ends.
import { createApp, type App, type Component } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import type { Router } from 'vue-router'
import { installRuntime, useBridge, type BridgeOptions } from './bridge/runtime'
import { useBridgeStore } from './bridge/bridge_store'
import { useNotificationStore } from './notify/notifications'

// A desktop program's page is not a browser tab: Ctrl/Meta-click must not open a link in a new window,
// Ctrl+wheel must not zoom the screen away from its proportions, and a file dropped on the window must not
// replace the page. Returns the function that removes the guards (used by tests).
export function installPageGuards(target: Document = document): () => void {
  const onClick = (e: MouseEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.target instanceof Element && e.target.closest('a')) e.preventDefault()
  }
  const onAuxClick = (e: MouseEvent) => {
    if (e.button === 1 && e.target instanceof Element && e.target.closest('a')) e.preventDefault()
  }
  const onWheel = (e: WheelEvent) => {
    if (e.ctrlKey) e.preventDefault()
  }
  const onDrag = (e: DragEvent) => e.preventDefault()
  target.addEventListener('click', onClick, true)
  target.addEventListener('auxclick', onAuxClick, true)
  target.addEventListener('wheel', onWheel, { capture: true, passive: false })
  target.addEventListener('dragover', onDrag)
  target.addEventListener('drop', onDrag)
  return () => {
    target.removeEventListener('click', onClick, true)
    target.removeEventListener('auxclick', onAuxClick, true)
    target.removeEventListener('wheel', onWheel, true)
    target.removeEventListener('dragover', onDrag)
    target.removeEventListener('drop', onDrag)
  }
}

export interface VolaraApp {
  app: App
  pinia: Pinia
}

// Connects to the program, routes "Notify" to the notification display before anything else can notify,
// and creates the application with its router and stores. The caller mounts it and then installs its own
// stores' subscriptions, in the order its screens need them.
export function createVolaraApp(root: Component, router: Router, bridgeOptions?: Partial<BridgeOptions>): VolaraApp {
  installRuntime(bridgeOptions)
  const pinia = createPinia()
  const notifications = useNotificationStore(pinia)
  useBridge().on('Notify', (data) => notifications.push(data))
  useBridgeStore(pinia).install()
  const app = createApp(root)
  app.use(pinia)
  app.use(router)
  installPageGuards()
  return { app, pinia }
}
