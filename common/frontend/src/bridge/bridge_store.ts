// What the bridge itself shows: the in-page dialogs a headless program asks for, and whether this page has
// been replaced by a newer one.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { DIALOG_EVENT, MESSAGE_EVENT, REPLACED_EVENT, useBridge } from './runtime'

export interface FileFilter {
  name: string
  pattern: string
}

export interface PathDialogRequest {
  kind: 'open' | 'save' | 'folder'
  id: string
  title: string
  defaultDir: string
  defaultName: string
  filters: FileFilter[]
}

export interface MessageRequest {
  kind: 'info' | 'warning' | 'error' | 'question'
  id: string
  title: string
  message: string
}

export type DialogRequest = ({ type: 'path' } & PathDialogRequest) | ({ type: 'message' } & MessageRequest)

function text(v: unknown): string {
  return typeof v === 'string' ? v : ''
}

// The program's JSON as an object whose fields are still to be checked, or undefined for anything else.
function fields(v: unknown): Record<string, unknown> | undefined {
  return v && typeof v === 'object' ? (v as Record<string, unknown>) : undefined
}

export function readPathDialog(value: unknown): PathDialogRequest | undefined {
  const data = fields(value)
  if (!data || typeof data.id !== 'string') return undefined
  const kind = data.kind === 'save' || data.kind === 'folder' ? data.kind : 'open'
  const filters: FileFilter[] = []
  for (const f of Array.isArray(data.filters) ? data.filters.map(fields) : [])
    if (f && typeof f.pattern === 'string') filters.push({ name: text(f.name), pattern: f.pattern })
  return {
    kind,
    id: data.id,
    title: text(data.title),
    defaultDir: text(data.defaultDir),
    defaultName: text(data.defaultName),
    filters,
  }
}

export function readMessage(value: unknown): MessageRequest | undefined {
  const data = fields(value)
  if (!data || typeof data.id !== 'string') return undefined
  const kinds = ['info', 'warning', 'error', 'question'] as const
  const kind = kinds.find((k) => k === data.kind) ?? 'info'
  return { kind, id: data.id, title: text(data.title), message: text(data.message) }
}

export const useBridgeStore = defineStore('volara-bridge', () => {
  const replaced = ref(false)
  // Shown one at a time, oldest first: the program waits on each answer.
  const dialogs = ref<DialogRequest[]>([])

  function onReplaced(): void {
    replaced.value = true
    dialogs.value = []
  }

  function requestPath(data: unknown): void {
    const r = readPathDialog(data)
    if (r) dialogs.value.push({ type: 'path', ...r })
  }

  function requestMessage(data: unknown): void {
    const r = readMessage(data)
    if (r) dialogs.value.push({ type: 'message', ...r })
  }

  // The program waits for exactly one answer per dialog; an empty path means cancelled.
  async function answer(id: string, path: string): Promise<void> {
    dialogs.value = dialogs.value.filter((d) => d.id !== id)
    try {
      await useBridge().answerDialog(id, path)
    } catch (err) {
      console.error('bridge: the dialog answer did not reach the program', err)
    }
  }

  function install(): void {
    const bridge = useBridge()
    bridge.on(REPLACED_EVENT, onReplaced)
    bridge.on(DIALOG_EVENT, requestPath)
    bridge.on(MESSAGE_EVENT, requestMessage)
  }

  return { replaced, dialogs, answer, install, onReplaced, requestPath, requestMessage }
})
