// What a tile draws over its face: the aiming trace, the latest shot and the cross hair.
//
// Sixty lanes streaming traces change every tile on every frame, so nothing here goes through the DOM. The
// before-shot trace in green lives on a canvas of its own outside the page that only gets the segments that
// arrived since it was last drawn; the tile's one visible canvas is cleared and gets that layer, then what
// changes as a whole (the lime last 30 points, the follow-through, the latest shot and the cross hair), a few
// dozen segments at most. One visible canvas per tile keeps the page's layers, and what the compositor takes
// from the page each frame, to one small bitmap per tile. The drawing order and sizes are those of the shared
// face (TargetFace.vue).
import { TRACE_HIGHLIGHT_POINTS, parseViewBox, type ViewBox } from '@volara/common'
import type { TraceBuffer } from '../stores/trace_buffer'

export interface OverlayShot {
  x: number
  y: number
  kind: 'hit' | 'disabled' | 'unknown'
  radius: number
}

const TRACE_WIDTH = 50
const SHOT_OUTLINE = 30
const CROSS_HAIR_HALF = 500
const CROSS_HAIR_WIDTH = 80
const AMBER = '#f9a825'
// A blinking marker shows each of its two colours for half of a 0.5 s cycle.
export const BLINK_MS = 250
const BLINK_COLOURS: Record<OverlayShot['kind'], readonly [string, string]> = {
  hit: [AMBER, AMBER],
  disabled: ['red', AMBER],
  unknown: ['blue', 'black'],
}

export function blinkPhase(now: number): 0 | 1 {
  return Math.floor(now / BLINK_MS) % 2 === 0 ? 0 : 1
}

// The face units to canvas pixels transform of preserveAspectRatio="xMidYMid meet".
export function fitTransform(box: ViewBox, width: number, height: number): [number, number, number] {
  const scale = Math.min(width / box.width, height / box.height)
  const dx = (width - box.width * scale) / 2 - box.x * scale
  const dy = (height - box.height * scale) / 2 - box.y * scale
  return [scale, dx, dy]
}

function strokeRun(ctx: CanvasRenderingContext2D, points: readonly number[], from: number, colour: string): void {
  // A single point draws nothing, as a one-point polyline does.
  if (points.length - from < 4) return
  ctx.beginPath()
  ctx.moveTo(points[from], points[from + 1])
  for (let i = from + 2; i < points.length; i += 2) ctx.lineTo(points[i], points[i + 1])
  ctx.strokeStyle = colour
  ctx.stroke()
}

export class TileOverlay {
  private box: ViewBox
  private boxText: string
  private width = 0
  private height = 0
  private trace: TraceBuffer | undefined
  private shot: OverlayShot | null = null
  // What the green layer holds: the trace epoch and the number of coordinates drawn, under `drawnLayout`.
  private drawnEpoch = -1
  private drawnLength = 0
  private drawnLayout = ''
  private drawnPhase: 0 | 1 = 0
  private readonly baseContext: CanvasRenderingContext2D | null
  private readonly topContext: CanvasRenderingContext2D | null
  // What the visible canvas's data attributes say, written only when it changes.
  private described = ''
  // The green layer, kept outside the page.
  private readonly base: HTMLCanvasElement

  constructor(
    private readonly top: HTMLCanvasElement,
    viewBox: string,
  ) {
    this.base = document.createElement('canvas')
    this.boxText = viewBox
    this.box = parseViewBox(viewBox)
    this.baseContext = this.base.getContext('2d')
    this.topContext = top.getContext('2d')
  }

  get blinking(): boolean {
    return this.shot !== null && this.shot.kind !== 'hit'
  }

  // Whether the blink has moved on since the last drawing.
  blinkChanged(now: number): boolean {
    return this.blinking && blinkPhase(now) !== this.drawnPhase
  }

  setViewBox(viewBox: string): void {
    if (viewBox === this.boxText) return
    this.boxText = viewBox
    this.box = parseViewBox(viewBox)
  }

  // Canvas size in device pixels.
  setSize(width: number, height: number): void {
    const w = Math.max(1, Math.round(width))
    const h = Math.max(1, Math.round(height))
    if (w === this.width && h === this.height) return
    this.width = w
    this.height = h
    for (const c of [this.base, this.top]) {
      c.width = w
      c.height = h
    }
    // Resizing a canvas empties it.
    this.drawnLayout = ''
  }

  setTrace(trace: TraceBuffer | undefined): void {
    this.trace = trace
  }

  setShot(shot: OverlayShot | null): void {
    this.shot = shot
  }

  draw(now = performance.now()): void {
    if (this.width === 0) return
    this.drawBase()
    this.drawTop(now)
    this.describe()
  }

  // The visible canvas names what it shows, for tests and for anyone inspecting the page.
  private describe(): void {
    const t = this.trace
    const before = String(t ? t.before.length / 2 : 0)
    const after = String(t ? t.after.length / 2 : 0)
    const crossHair = t?.tail ? 'shown' : 'none'
    const shot = this.shot?.kind ?? ''
    const described = `${before} ${after} ${crossHair} ${shot}`
    if (described === this.described) return
    this.described = described
    const data = this.top.dataset
    data.before = before
    data.after = after
    data.crossHair = crossHair
    if (shot) data.shot = shot
    else delete data.shot
  }

  private prepare(ctx: CanvasRenderingContext2D): void {
    const [scale, dx, dy] = fitTransform(this.box, this.width, this.height)
    ctx.setTransform(scale, 0, 0, scale, dx, dy)
    ctx.lineCap = 'round'
    ctx.lineJoin = 'round'
    ctx.lineWidth = TRACE_WIDTH
  }

  private drawBase(): void {
    const ctx = this.baseContext
    if (!ctx) return
    const points = this.trace?.before ?? []
    const epoch = this.trace?.epoch ?? -1
    const layout = `${this.boxText}|${this.width}x${this.height}`
    const fresh = layout !== this.drawnLayout || epoch !== this.drawnEpoch || points.length < this.drawnLength
    if (!fresh && points.length === this.drawnLength) return
    this.prepare(ctx)
    let from = 0
    if (fresh) {
      ctx.save()
      ctx.setTransform(1, 0, 0, 1, 0, 0)
      ctx.clearRect(0, 0, this.width, this.height)
      ctx.restore()
    } else {
      // Round caps on every run make the joins of the polyline where runs meet.
      from = Math.max(0, this.drawnLength - 2)
    }
    strokeRun(ctx, points, from, 'green')
    this.drawnLayout = layout
    this.drawnEpoch = epoch
    this.drawnLength = points.length
  }

  private drawTop(now: number): void {
    const ctx = this.topContext
    if (!ctx) return
    ctx.setTransform(1, 0, 0, 1, 0, 0)
    ctx.clearRect(0, 0, this.width, this.height)
    ctx.drawImage(this.base, 0, 0)
    this.prepare(ctx)
    const t = this.trace
    if (t) {
      strokeRun(ctx, t.before, Math.max(0, t.before.length - 2 * TRACE_HIGHLIGHT_POINTS), 'lime')
      strokeRun(ctx, t.after, 0, 'red')
    }
    const s = this.shot
    this.drawnPhase = blinkPhase(now)
    if (s) {
      ctx.beginPath()
      ctx.arc(s.x, s.y, s.radius, 0, 2 * Math.PI)
      ctx.fillStyle = BLINK_COLOURS[s.kind][this.drawnPhase]
      ctx.fill()
      ctx.lineWidth = SHOT_OUTLINE
      ctx.strokeStyle = '#333333'
      ctx.stroke()
      if (s.kind !== 'hit') {
        ctx.fillStyle = 'white'
        ctx.font = '300px system-ui'
        ctx.textAlign = 'center'
        ctx.fillText(s.kind === 'disabled' ? 'D' : '?', s.x, s.y + 100)
      }
    }
    const tail = t?.tail
    if (tail) {
      ctx.lineCap = 'butt'
      ctx.lineWidth = CROSS_HAIR_WIDTH
      ctx.strokeStyle = AMBER
      ctx.beginPath()
      ctx.moveTo(tail.x - CROSS_HAIR_HALF, tail.y)
      ctx.lineTo(tail.x + CROSS_HAIR_HALF, tail.y)
      ctx.moveTo(tail.x, tail.y - CROSS_HAIR_HALF)
      ctx.lineTo(tail.x, tail.y + CROSS_HAIR_HALF)
      ctx.stroke()
    }
  }
}

// Drawing happens once per batch of changes, at the end of the task that made them (the store applies a frame
// of events in an animation frame, so the canvases are ready before that frame is painted).
const dirty = new Set<TileOverlay>()
let drawScheduled = false
const shown = new Set<TileOverlay>()
let blinkTimer: ReturnType<typeof setInterval> | undefined

function drawDirty(): void {
  drawScheduled = false
  const now = performance.now()
  for (const o of dirty) o.draw(now)
  dirty.clear()
}

export function requestDraw(overlay: TileOverlay): void {
  dirty.add(overlay)
  if (drawScheduled) return
  drawScheduled = true
  queueMicrotask(drawDirty)
}

// Blinking markers are redrawn when their colour changes; the timer runs only while a tile is shown.
export function showOverlay(overlay: TileOverlay): void {
  shown.add(overlay)
  blinkTimer ??= setInterval(() => {
    const now = performance.now()
    for (const o of shown) if (o.blinkChanged(now)) requestDraw(o)
  }, BLINK_MS / 5)
}

export function hideOverlay(overlay: TileOverlay): void {
  shown.delete(overlay)
  dirty.delete(overlay)
  if (shown.size === 0 && blinkTimer !== undefined) {
    clearInterval(blinkTimer)
    blinkTimer = undefined
  }
}
