// Live data of one page: the resource is read once, then kept fresh by its event stream; whenever the
// stream is down (a proxy that buffers or blocks it, a dropped connection) the page polls instead, so it
// stays at most a poll behind without a reload.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'

export const POLL_MS = 2000

export interface Live<T> {
  data: Ref<T | null>
  missing: Ref<boolean>
  streaming: Ref<boolean>
}

export type LiveKind = 'events' | 'event' | 'lane' | 'final'

export function apiPath(kind: LiveKind, key = ''): string {
  if (kind === 'events') return '/api/events'
  if (kind === 'final') return '/api/final'
  if (kind === 'event') return `/api/events/${encodeURIComponent(key)}`
  return `/api/lanes/${encodeURIComponent(key)}`
}

export function streamPath(kind: LiveKind, key = ''): string {
  if (kind === 'events') return '/api/stream/events'
  if (kind === 'final') return '/api/stream/final'
  if (kind === 'event') return `/api/stream/events/${encodeURIComponent(key)}`
  return `/api/stream/lanes/${encodeURIComponent(key)}`
}

export function useLive<T>(kind: LiveKind, key: () => string = () => ''): Live<T> {
  const data = ref<T | null>(null) as Ref<T | null>
  const missing = ref(false)
  const streaming = ref(false)
  let source: EventSource | null = null
  let timer: ReturnType<typeof setInterval> | null = null
  let generation = 0

  async function poll(g: number) {
    try {
      const res = await fetch(apiPath(kind, key()), { cache: 'no-store' })
      if (g !== generation) return
      if (res.status === 404) {
        missing.value = true
        return
      }
      if (!res.ok) return
      const body = (await res.json()) as T
      if (g !== generation) return
      data.value = body
      missing.value = false
    } catch {
      // The next poll tries again.
    }
  }

  function startPolling(g: number) {
    if (timer !== null) return
    timer = setInterval(() => void poll(g), POLL_MS)
  }

  function stopPolling() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function start() {
    const g = ++generation
    stop()
    data.value = null
    missing.value = false
    void poll(g)
    startPolling(g)
    if (typeof EventSource === 'undefined') return
    source = new EventSource(streamPath(kind, key()))
    source.onmessage = (e: MessageEvent<string>) => {
      if (g !== generation) return
      try {
        data.value = JSON.parse(e.data) as T
        missing.value = false
        streaming.value = true
        stopPolling()
      } catch {
        // A broken message waits for the next one.
      }
    }
    source.onerror = () => {
      if (g !== generation) return
      streaming.value = false
      startPolling(g)
    }
  }

  function stop() {
    stopPolling()
    source?.close()
    source = null
    streaming.value = false
  }

  watch(key, start, { immediate: true })
  onBeforeUnmount(() => {
    ++generation
    stop()
  })
  return { data, missing, streaming }
}
