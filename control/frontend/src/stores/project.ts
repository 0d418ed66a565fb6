// The open project file. Its path is the only thing the frame needs; the project pages read the rest
// from the program themselves.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { EventsReady } from '@volara/common'
import { EventsOn } from '../events'
import { go } from '../api'
import { useTargetStore } from './target'

export const useProjectStore = defineStore('project', () => {
  const projectFilePath = ref<string | undefined>(undefined)
  const opened = computed(() => projectFilePath.value !== undefined)

  async function onOpened(path: string): Promise<void> {
    projectFilePath.value = path
    await useTargetStore().updateTargets()
  }

  function onClosed(): void {
    projectFilePath.value = undefined
    useTargetStore().clearTargets()
  }

  // Installed once at start-up, after the window notice of an opened project.
  function installSubscriptions(): void {
    EventsOn('OpenedProject', (path: string) => void onOpened(path))
    EventsOn('ClosedProject', () => onClosed())
    void adoptOpenProject()
  }

  // A headless program may have opened the project named on its command line before this page
  // attached; the page then missed "OpenedProject" and asks instead.
  async function adoptOpenProject(): Promise<void> {
    try {
      await EventsReady()
      const path = await go().project.ProjectApi.GetProjectFilePath()
      if (path && projectFilePath.value === undefined) {
        await onOpened(path)
        raiseOpenProjectNotice(path)
      }
    } catch {
      // No program behind the page (unit tests): nothing is open.
    }
  }

  return { projectFilePath, opened, onOpened, onClosed, installSubscriptions }
})

// Raised on the window every time the program reports an opened project, so that a project page on
// screen reloads from the new file.
export const OPEN_PROJECT_NOTICE = 'openProjectDatabase'

export function raiseOpenProjectNotice(path: string): void {
  window.dispatchEvent(new CustomEvent(OPEN_PROJECT_NOTICE, { detail: { path } }))
}
