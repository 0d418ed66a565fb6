// Geometry of the three target faces. Every screen that draws a target (lane, control, view) takes its rings,
// numbers, zoom levels and hit sizes from here, so a shot sits on the same ring everywhere; the rings and hit
// sizes come from face_geometry.json, which the printed reports are drawn from as well. Units are
// hundredths of a millimetre, centre at the origin, drawing y pointing down.
import type { TargetType } from '../types'
import GEOMETRY from './face_geometry.json'

export const FACE_BACKGROUND = 'navajowhite'
export const FACE_DARK = 'black'

export interface Ring {
  radius: number
  ring: number
  // Rings of the black aiming area are filled black and outlined in the background colour.
  dark: boolean
}

export interface FaceSpec {
  type: TargetType
  rings: readonly Ring[]
  inner: { radius: number; fill: string; stroke: string }
  outlineWidth: number
  ringStep: number
  fontSize: number
  // Rings up to this number carry their number; the innermost ones are too small for it.
  lastNumberedRing: number
  zoomLevels: readonly string[]
  shotRadius: number
  recentHitOutlineWidth: number
  // The spectator view's squares (no latest shot, and where its 0.5 s move starts).
  viewFixed: string
  viewMoveStart: string
}

function rings(outer: readonly number[], dark: readonly number[]): Ring[] {
  const all = [...outer.map((r) => [r, false] as const), ...dark.map((r) => [r, true] as const)]
  return all.map(([radius, isDark], i) => ({ radius, ring: i + 1, dark: isDark }))
}

// What only the screens need: zoom levels and the spectator view's squares.
const SCREEN: Readonly<
  Record<TargetType, Pick<FaceSpec, 'zoomLevels' | 'recentHitOutlineWidth' | 'viewFixed' | 'viewMoveStart'>>
> = {
  BP: {
    zoomLevels: ['-8000 -8000 16000 16000', '-4500 -4500 9000 9000', '-2500 -2500 5000 5000'],
    recentHitOutlineWidth: 30,
    viewFixed: '-5000 -5000 10000 10000',
    viewMoveStart: '-5000 -5000 10000 10000',
  },
  Rifle_10m: {
    zoomLevels: ['-3500 -3500 7000 7000', '-1600 -1600 3200 3200', '-800 -800 1600 1600'],
    recentHitOutlineWidth: 20,
    viewFixed: '-2000 -2000 4000 4000',
    viewMoveStart: '-1400 -1400 2800 2800',
  },
  BR: {
    zoomLevels: ['-3500 -3500 7000 7000', '-1600 -1600 3200 3200', '-800 -800 1600 1600'],
    recentHitOutlineWidth: 20,
    viewFixed: '-2000 -2000 4000 4000',
    viewMoveStart: '-2000 -2000 4000 4000',
  },
}

// Rings, hit sizes and numbers come from the one table the reports (C++) draw from too.
function face(type: TargetType): FaceSpec {
  const g = GEOMETRY[type]
  return {
    type,
    rings: rings(g.outerRings, g.darkRings),
    inner: g.innerDark
      ? { radius: g.innerRadius, fill: FACE_DARK, stroke: FACE_BACKGROUND }
      : { radius: g.innerRadius, fill: FACE_BACKGROUND, stroke: FACE_DARK },
    outlineWidth: g.outlineWidth,
    ringStep: g.ringStep,
    fontSize: g.fontSize,
    lastNumberedRing: g.lastNumberedRing,
    shotRadius: g.shotRadius,
    ...SCREEN[type],
  }
}

export const FACES: Readonly<Record<TargetType, FaceSpec>> = {
  BP: face('BP'),
  Rifle_10m: face('Rifle_10m'),
  BR: face('BR'),
}

export function faceOf(targetType: string | undefined | null): FaceSpec | undefined {
  return targetType && Object.hasOwn(FACES, targetType) ? FACES[targetType as TargetType] : undefined
}

export interface RingLabel {
  text: string
  x: number
  y: number
  fill: string
}

// Each numbered ring's number stands four times on the axes, halfway into the ring, with its baseline half a
// font size below that point so the text looks centred.
export function ringLabels(face: FaceSpec): RingLabel[] {
  const h = face.fontSize / 2
  const labels: RingLabel[] = []
  for (const ring of face.rings) {
    if (ring.ring > face.lastNumberedRing) continue
    const d = ring.radius - face.ringStep / 2
    const text = String(ring.ring)
    const fill = ring.dark ? FACE_BACKGROUND : FACE_DARK
    labels.push(
      { text, x: -d, y: h, fill },
      { text, x: d, y: h, fill },
      { text, x: 0, y: -d + h, fill },
      { text, x: 0, y: d + h, fill },
    )
  }
  return labels
}

export function zoomViewBox(face: FaceSpec, level: number): string {
  const n = face.zoomLevels.length
  return face.zoomLevels[((level % n) + n) % n]
}

export function nextZoomLevel(face: FaceSpec, level: number): number {
  return (level + 1) % face.zoomLevels.length
}

export interface ViewBox {
  x: number
  y: number
  width: number
  height: number
}

export function parseViewBox(text: string): ViewBox {
  const [x, y, width, height] = text.trim().split(/\s+/).map(Number)
  return { x, y, width, height }
}

export function formatViewBox(v: ViewBox): string {
  return `${v.x} ${v.y} ${v.width} ${v.height}`
}

export interface ShotPosition {
  x: number
  y: number
  noCoordinate?: boolean
}

// The spectator view zooms on the latest shot: a square centred on the face, just large enough to show the
// shot with a margin. Without a usable shot it shows the face's fixed square.
export function spectatorViewBox(face: FaceSpec, shot: ShotPosition | null | undefined): string {
  if (!shot || shot.noCoordinate) return face.viewFixed
  const half = Math.max(Math.abs(shot.x), Math.abs(shot.y)) + 1500
  return formatViewBox({ x: -half, y: -half, width: 2 * half, height: 2 * half })
}

export function interpolateViewBox(from: ViewBox, to: ViewBox, t: number): ViewBox {
  const k = Math.min(1, Math.max(0, t))
  const mix = (a: number, b: number) => a + (b - a) * k
  return {
    x: mix(from.x, to.x),
    y: mix(from.y, to.y),
    width: mix(from.width, to.width),
    height: mix(from.height, to.height),
  }
}
