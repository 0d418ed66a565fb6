// The page side of the bridge: bound methods as window.go.<pkg>.<Type>.<Method>(...), named events from the
// program's one event stream, and "Notify" back to the program.
import {
  BridgeError,
  addressWithoutToken,
  buildCallRequest,
  buildDialogAnswer,
  buildEmitRequest,
  eventsUrl,
  parseCallResponse,
  parseEventMessage,
  resolveToken,
  type BridgeEvent,
  type PreparedRequest,
} from './protocol'
import { DrawnReports } from './drawn'

export const REPLACED_EVENT = 'volara:replaced'
export const DIALOG_EVENT = 'volara:dialog'
export const MESSAGE_EVENT = 'volara:message'
export const DRAWN_REPORT = 'volara:drawn'

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- one stream, every event: the subscriber types it
export type EventCallback = (data: any) => void

export interface EventSourceLike {
  onmessage: ((ev: { data: string }) => void) | null
  onerror: ((ev: unknown) => void) | null
  onopen?: ((ev: unknown) => void) | null
  close(): void
}

export interface BridgeOptions {
  token: string
  base?: string
  pageId?: string
  fetch?: (url: string, init: RequestInit) => Promise<{ status: number; text(): Promise<string> }>
  eventSource?: (url: string) => EventSourceLike
  log?: Pick<Console, 'warn' | 'error'>
}

interface Subscription {
  cb: EventCallback
  remaining: number
}

function randomPageId(): string {
  const bytes = new Uint8Array(8)
  globalThis.crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

export class Bridge {
  readonly token: string
  readonly pageId: string
  private readonly base: string
  private readonly fetchFn: NonNullable<BridgeOptions['fetch']>
  private readonly openSource: NonNullable<BridgeOptions['eventSource']>
  private readonly log: Pick<Console, 'warn' | 'error'>
  // Per event name, in subscription order: several screens listen to one event and the order is part of the
  // workflow (store the shot first, then forward it).
  private readonly subscriptions = new Map<string, Subscription[]>()
  private source: EventSourceLike | undefined
  private lastSeq = 0
  private stopped = false
  private drawn: DrawnReports | undefined
  private markReady: () => void = () => {}
  // Settles once the program has taken this page's event stream: from then on no event passes the page
  // by, so state asked for after it (what happened before the page attached) is complete.
  readonly ready: Promise<void> = new Promise((resolve) => (this.markReady = resolve))

  constructor(options: BridgeOptions) {
    this.token = options.token
    this.base = options.base ?? ''
    this.pageId = options.pageId ?? randomPageId()
    this.fetchFn = options.fetch ?? ((url, init) => globalThis.fetch(url, init))
    this.openSource = options.eventSource ?? ((url) => new EventSource(url) as unknown as EventSourceLike)
    this.log = options.log ?? console
  }

  get isStopped(): boolean {
    return this.stopped
  }

  async call(pkg: string, type: string, method: string, args: readonly unknown[]): Promise<unknown> {
    const request = buildCallRequest(this.base, this.token, pkg, type, method, args)
    const { status, body } = await this.send(request)
    return parseCallResponse(status, body)
  }

  // Only "Notify" (it comes back on the event stream like a back-end notification) and the page's drawing
  // report are accepted from a page.
  async emit(name: string, data: unknown): Promise<void> {
    const { status, body } = await this.send(buildEmitRequest(this.base, this.token, name, data))
    if (status !== 204 && status !== 200) throw new BridgeError(errorText(body, status), status)
  }

  async answerDialog(id: string, path: string): Promise<void> {
    const { status, body } = await this.send(buildDialogAnswer(this.base, this.token, id, path))
    if (status !== 204 && status !== 200) throw new BridgeError(errorText(body, status), status)
  }

  // From now on the program hears, at most every 100 ms, the last event this page has drawn (a page whose
  // drawing can fall behind its events: the view's tiles).
  reportDrawn(nextFrame?: (cb: () => void) => void): void {
    this.drawn ??= new DrawnReports({
      nextFrame,
      send: (seq) => this.emit(DRAWN_REPORT, { page: this.pageId, seq }),
    })
  }

  on(name: string, cb: EventCallback, maxCalls = Infinity): () => void {
    const sub: Subscription = { cb, remaining: maxCalls }
    const list = this.subscriptions.get(name)
    if (list) list.push(sub)
    else this.subscriptions.set(name, [sub])
    return () => this.remove(name, sub)
  }

  off(...names: string[]): void {
    for (const n of names) this.subscriptions.delete(n)
  }

  connect(): void {
    if (this.source || this.stopped) return
    const source = this.openSource(eventsUrl(this.base, this.token, this.pageId))
    source.onopen = () => this.markReady()
    source.onmessage = (ev) => {
      this.markReady()
      const { events, malformed } = parseEventMessage(ev.data)
      if (malformed > 0) this.log.warn(`bridge: ignored ${malformed} malformed event(s)`)
      for (const event of events) this.dispatch(event)
      // After the handlers: a store that draws on the next frame has asked for it first.
      if (events.length > 0) this.drawn?.taken(this.lastSeq)
    }
    source.onerror = () => {
      // EventSource retries by itself; the seq check below reports what was lost meanwhile.
    }
    this.source = source
  }

  stop(): void {
    this.stopped = true
    this.source?.close()
    this.source = undefined
  }

  dispatch(event: BridgeEvent): void {
    if (this.stopped) return
    if (this.lastSeq !== 0 && event.seq > this.lastSeq + 1) {
      this.log.warn(`bridge: ${event.seq - this.lastSeq - 1} event(s) missed before #${event.seq}`)
    }
    if (event.seq > this.lastSeq) this.lastSeq = event.seq
    const list = this.subscriptions.get(event.name)
    if (list) {
      for (const sub of [...list]) {
        if (sub.remaining <= 0) continue
        sub.remaining -= 1
        if (sub.remaining <= 0) this.remove(event.name, sub)
        try {
          sub.cb(event.data)
        } catch (err) {
          // One failing screen must not keep the event from the subscribers after it.
          this.log.error(`bridge: a handler of "${event.name}" failed`, err)
        }
      }
    }
    if (event.name === REPLACED_EVENT) this.stop()
  }

  private remove(name: string, sub: Subscription): void {
    const list = this.subscriptions.get(name)
    if (!list) return
    const i = list.indexOf(sub)
    if (i >= 0) list.splice(i, 1)
    if (list.length === 0) this.subscriptions.delete(name)
  }

  private async send(request: PreparedRequest): Promise<{ status: number; body: string }> {
    let response
    try {
      response = await this.fetchFn(request.url, request.init)
    } catch (err) {
      throw new BridgeError(`the program cannot be reached: ${String(err)}`, 0)
    }
    return { status: response.status, body: await response.text() }
  }
}

function errorText(body: string, status: number): string {
  try {
    const o = JSON.parse(body) as { error?: unknown }
    if (typeof o.error === 'string') return o.error
  } catch {
    // fall through to the status
  }
  return `HTTP ${status}`
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any method by name: goApi<Go>() gives the types
export type BoundMethod = (...args: any[]) => Promise<any>
export type GoNamespace = Record<string, Record<string, Record<string, BoundMethod>>>

// window.go.<pkg>.<Type>.<Method>: names are not known in advance, so each level is a Proxy. "then" stays
// undefined at every level so that a namespace object can be awaited or returned from an async function.
export function createGoProxy(
  call: (pkg: string, type: string, method: string, args: unknown[]) => Promise<unknown>,
): GoNamespace {
  const level = <T>(make: (key: string) => T) =>
    new Proxy({} as Record<string, T>, {
      get(cache, key) {
        if (typeof key !== 'string' || key === 'then') return undefined
        if (!(key in cache)) cache[key] = make(key)
        return cache[key]
      },
    })
  return level((pkg) =>
    level((type) =>
      level(
        (method) =>
          (...args: unknown[]) =>
            call(pkg, type, method, args),
      ),
    ),
  )
}

// The runtime as the page's global, next to window.go, for scripts injected by a kiosk or a browser test.
export interface PageRuntime {
  EventsOn: typeof EventsOn
  EventsOnce: typeof EventsOnce
  EventsOff: typeof EventsOff
  EventsEmit: typeof EventsEmit
}

declare global {
  interface Window {
    go: GoNamespace
    volara: PageRuntime
  }
}

let current: Bridge | undefined

// Reads the token, drops it from the address bar, publishes window.go and opens the event stream.
export function installRuntime(options?: Partial<BridgeOptions>): Bridge {
  if (current && !options) return current
  const storage = typeof sessionStorage === 'undefined' ? undefined : sessionStorage
  const token = options?.token ?? resolveToken(window.location.search, storage)
  const cleaned = addressWithoutToken(window.location.href)
  if (cleaned !== window.location.href) window.history.replaceState(window.history.state, '', cleaned)
  current?.stop()
  current = new Bridge({ ...options, token })
  const bridge = current
  window.go = createGoProxy((pkg, type, method, args) => bridge.call(pkg, type, method, args))
  window.volara = { EventsOn, EventsOnce, EventsOff, EventsEmit }
  bridge.connect()
  return bridge
}

// window.go with the program's own declarations (the `Go` interface its --print-bindings-ts writes):
//   const go = goApi<Go>(); await go.mqtt.MqttApi.Connect(...)
export function goApi<T>(): T {
  useBridge()
  return window.go as unknown as T
}

export function useBridge(): Bridge {
  return current ?? installRuntime()
}

export function EventsOn(name: string, cb: EventCallback): () => void {
  return useBridge().on(name, cb)
}

export function EventsOnce(name: string, cb: EventCallback): () => void {
  return useBridge().on(name, cb, 1)
}

export function EventsOnMultiple(name: string, cb: EventCallback, maxCalls: number): () => void {
  return useBridge().on(name, cb, maxCalls)
}

// A program's events typed by the map its --print-bindings-ts writes (the `Events` interface), so a handler
// that expects another payload than the program sends does not compile:
//   export const { EventsOn, EventsOnce, EventsOnMultiple } = typedEvents<Events>()
// Names outside the map (the page's own events) stay with the untyped functions above.
export interface TypedEvents<M> {
  EventsOn<K extends keyof M & string>(name: K, cb: (data: M[K]) => void): () => void
  EventsOnce<K extends keyof M & string>(name: K, cb: (data: M[K]) => void): () => void
  EventsOnMultiple<K extends keyof M & string>(name: K, cb: (data: M[K]) => void, maxCalls: number): () => void
}

export function typedEvents<M>(): TypedEvents<M> {
  return { EventsOn, EventsOnce, EventsOnMultiple }
}

export function EventsOff(name: string, ...more: string[]): void {
  useBridge().off(name, ...more)
}

export function EventsEmit(name: string, data: unknown): Promise<void> {
  return useBridge().emit(name, data)
}

// Settles once the page receives the program's events; ask for the program's current state after it.
export function EventsReady(): Promise<void> {
  return useBridge().ready
}

// The desktop layer's own methods (docs/bridge.md, "Runtime methods").
export interface FsListing {
  path: string
  parent: string
  entries: { name: string; dir: boolean }[] | null
}

export const runtime = {
  Window: {
    Minimise: () => useBridge().call('runtime', 'Window', 'Minimise', []),
    ToggleMaximise: () => useBridge().call('runtime', 'Window', 'ToggleMaximise', []),
    Fullscreen: () => useBridge().call('runtime', 'Window', 'Fullscreen', []),
    UnFullscreen: () => useBridge().call('runtime', 'Window', 'UnFullscreen', []),
    IsFullscreen: () => useBridge().call('runtime', 'Window', 'IsFullscreen', []) as Promise<boolean>,
    StartDrag: () => useBridge().call('runtime', 'Window', 'StartDrag', []),
  },
  App: {
    Quit: () => useBridge().call('runtime', 'App', 'Quit', []),
    IsHeadless: () => useBridge().call('runtime', 'App', 'IsHeadless', []) as Promise<boolean>,
  },
  Browser: {
    OpenURL: (url: string) => useBridge().call('runtime', 'Browser', 'OpenURL', [url]),
  },
  Fs: {
    List: (path: string) => useBridge().call('runtime', 'Fs', 'List', [path]) as Promise<FsListing>,
  },
}

// Full screen: the native window switches itself; a page in a browser (headless program) uses the browser's
// own full-screen mode, which browsers allow only from a user's action.
export async function setFullscreen(on: boolean): Promise<void> {
  let headless = false
  try {
    headless = await runtime.App.IsHeadless()
  } catch {
    headless = true
  }
  if (!headless) {
    await (on ? runtime.Window.Fullscreen() : runtime.Window.UnFullscreen())
    return
  }
  try {
    if (on && !document.fullscreenElement) await document.documentElement.requestFullscreen()
    else if (!on && document.fullscreenElement) await document.exitFullscreen()
  } catch {
    // Refused without a user gesture; the page stays as it is.
  }
}
