// A face's visible square that can glide to a new square, as the spectator view does when a shot arrives.
import { onBeforeUnmount, ref } from 'vue'
import { formatViewBox, interpolateViewBox, parseViewBox } from './faces'

export const VIEW_MOVE_MS = 500

export function useAnimatedViewBox(initial: string) {
  const viewBox = ref(initial)
  let frame = 0

  function stop(): void {
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  }

  function set(box: string): void {
    stop()
    viewBox.value = box
  }

  function moveTo(from: string, to: string, ms = VIEW_MOVE_MS): void {
    stop()
    const a = parseViewBox(from)
    const b = parseViewBox(to)
    const start = performance.now()
    viewBox.value = from
    const step = (now: number) => {
      const t = (now - start) / ms
      viewBox.value = formatViewBox(interpolateViewBox(a, b, t))
      frame = t < 1 ? requestAnimationFrame(step) : 0
    }
    frame = requestAnimationFrame(step)
  }

  onBeforeUnmount(stop)
  return { viewBox, set, moveTo }
}
