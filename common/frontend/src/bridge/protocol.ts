// Request and frame shapes of the bridge between a page and its program (docs/bridge.md). Pure functions, so
// the wire format is tested without a program running.

export const TOKEN_HEADER = 'X-Volara-Token'
const TOKEN_STORAGE_KEY = 'volara.token'
const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/

export class BridgeError extends Error {
  constructor(
    message: string,
    readonly status = 200,
  ) {
    super(message)
    this.name = 'BridgeError'
  }
}

export interface BridgeEvent {
  seq: number
  name: string
  data: unknown
}

// The token arrives once in the query of the first page load; it is kept in sessionStorage so that a reload
// from the fragment router, which drops the query, still reaches the program.
export function resolveToken(search: string, storage: Pick<Storage, 'getItem' | 'setItem'> | undefined): string {
  const fromQuery = new URLSearchParams(search).get('token')
  if (fromQuery) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, fromQuery)
    } catch {
      // Storage can be disabled (private windows); the token of this load still works.
    }
    return fromQuery
  }
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) ?? ''
  } catch {
    return ''
  }
}

// The address bar and the browser history should not keep the per-run secret once it has been read.
export function addressWithoutToken(href: string): string {
  const url = new URL(href)
  if (!url.searchParams.has('token')) return href
  url.searchParams.delete('token')
  return url.pathname + (url.search === '?' ? '' : url.search) + url.hash
}

export function callPath(pkg: string, type: string, method: string): string {
  for (const part of [pkg, type, method]) {
    if (!NAME.test(part)) throw new BridgeError(`invalid bound method name: ${pkg}.${type}.${method}`)
  }
  return `/call/${pkg}.${type}.${method}`
}

export interface PreparedRequest {
  url: string
  init: RequestInit & { headers: Record<string, string>; body?: string }
}

export function buildCallRequest(
  base: string,
  token: string,
  pkg: string,
  type: string,
  method: string,
  args: readonly unknown[],
): PreparedRequest {
  return {
    url: base + callPath(pkg, type, method),
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      // undefined has no JSON form; the back end reads a missing argument as null.
      body: JSON.stringify(args.map((a) => (a === undefined ? null : a))),
      credentials: 'same-origin',
    },
  }
}

export function buildEmitRequest(base: string, token: string, name: string, data: unknown): PreparedRequest {
  return {
    url: `${base}/emit`,
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: JSON.stringify({ name, data: data === undefined ? null : data }),
      credentials: 'same-origin',
    },
  }
}

export function buildDialogAnswer(base: string, token: string, id: string, path: string): PreparedRequest {
  return {
    url: `${base}/dialog/${encodeURIComponent(id)}`,
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: JSON.stringify({ path }),
      credentials: 'same-origin',
    },
  }
}

// batch=1: the events waiting when the program writes come as one message holding an array, so a burst
// costs the page one message instead of thousands.
export function eventsUrl(base: string, token: string, pageId: string): string {
  const q = new URLSearchParams({ token, page: pageId, batch: '1' })
  return `${base}/events?${q.toString()}`
}

// A call answers {"result": v} or {"error": "text"}; anything else is a broken answer, reported as an error
// rather than handed to the caller as a result.
export function parseCallResponse(status: number, body: string): unknown {
  let parsed: unknown
  try {
    parsed = body === '' ? undefined : JSON.parse(body)
  } catch {
    throw new BridgeError(`malformed answer (HTTP ${status})`, status)
  }
  if (parsed !== null && typeof parsed === 'object') {
    const o = parsed as Record<string, unknown>
    if (typeof o.error === 'string') throw new BridgeError(o.error, status)
    if (status === 200 && 'result' in o) return o.result
  }
  if (status === 403) throw new BridgeError('forbidden', status)
  throw new BridgeError(`unexpected answer (HTTP ${status})`, status)
}

function eventOf(parsed: unknown): BridgeEvent | undefined {
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return undefined
  const o = parsed as Record<string, unknown>
  if (typeof o.name !== 'string' || typeof o.seq !== 'number') return undefined
  return { seq: o.seq, name: o.name, data: o.data ?? null }
}

// One message of the event stream: a single event, or an array of events in emission order. Malformed
// events are counted and left out; the others still count.
export function parseEventMessage(text: string): { events: BridgeEvent[]; malformed: number } {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return { events: [], malformed: 1 }
  }
  const events: BridgeEvent[] = []
  let malformed = 0
  for (const item of Array.isArray(parsed) ? parsed : [parsed]) {
    const event = eventOf(item)
    if (event) events.push(event)
    else malformed += 1
  }
  return { events, malformed }
}
