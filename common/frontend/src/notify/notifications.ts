// Notifications shown at the bottom right. Every user-facing message of a program arrives as a "Notify" event,
// including those the page raises itself (they go to the program and come back on the event stream).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { EventsEmit } from '../bridge/runtime'
import type { NotificationData, NotificationType } from '../types'

export const NOTIFICATION_MS = 7000

export interface Notice {
  id: number
  text: string
  type: NotificationType | 'info'
}

function kindOf(type: string | undefined): Notice['type'] {
  return type === 'error' || type === 'warn' || type === 'success' ? type : 'info'
}

export const useNotificationStore = defineStore('volara-notifications', () => {
  const items = ref<Notice[]>([])
  let nextId = 1

  function dismiss(id: number): void {
    items.value = items.value.filter((n) => n.id !== id)
  }

  function push(data: Partial<NotificationData> | null | undefined): Notice | undefined {
    if (!data || typeof data.text !== 'string' || data.text === '') return undefined
    const notice: Notice = { id: nextId++, text: data.text, type: kindOf(data.notificationType) }
    items.value.push(notice)
    setTimeout(() => dismiss(notice.id), NOTIFICATION_MS)
    return notice
  }

  return { items, push, dismiss }
})

// Raises a notification the way the back end does. When the program cannot be reached the message is still
// shown here, since the user must see it either way.
export async function notify(text: string, notificationType: NotificationType): Promise<void> {
  const data: NotificationData = { text, notificationType }
  try {
    await EventsEmit('Notify', data)
  } catch {
    useNotificationStore().push(data)
  }
}
