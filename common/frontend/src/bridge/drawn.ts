// Tells the program how far this page has drawn its events ("volara:drawn", docs/bridge.md), so that a
// program whose events come faster than the page draws them can hold them back and thin them where it still
// can, instead of letting them pile up in the stream. One report at a time, at most one per interval, and only
// when something new has been drawn: an idle page sends nothing.

export interface DrawnReportOptions {
  send: (seq: number) => Promise<void>
  // Runs the callback before the next frame is painted (requestAnimationFrame): what the page's stores took
  // from the events before then is on the screen in that frame.
  nextFrame?: (cb: () => void) => void
  now?: () => number
  intervalMs?: number
}

export const DRAWN_REPORT_INTERVAL_MS = 100

export class DrawnReports {
  private readonly send: DrawnReportOptions['send']
  private readonly nextFrame: NonNullable<DrawnReportOptions['nextFrame']>
  private readonly now: NonNullable<DrawnReportOptions['now']>
  private readonly intervalMs: number
  private received = 0
  private reported = 0
  private lastReportAt = -Infinity
  private inFlight = false
  private waitingForFrame = false

  constructor(options: DrawnReportOptions) {
    this.send = options.send
    this.nextFrame = options.nextFrame ?? ((cb) => requestAnimationFrame(() => cb()))
    this.now = options.now ?? (() => performance.now())
    this.intervalMs = options.intervalMs ?? DRAWN_REPORT_INTERVAL_MS
  }

  // The page's handlers have taken every event up to `seq`.
  taken(seq: number): void {
    if (seq > this.received) this.received = seq
    this.awaitFrame()
  }

  private awaitFrame(): void {
    if (this.waitingForFrame || this.received <= this.reported) return
    this.waitingForFrame = true
    this.nextFrame(() => this.frame())
  }

  private frame(): void {
    this.waitingForFrame = false
    if (this.inFlight) return // the answer looks again
    if (this.now() - this.lastReportAt < this.intervalMs) return this.awaitFrame()
    const seq = this.received
    this.reported = seq
    this.lastReportAt = this.now()
    this.inFlight = true
    this.send(seq)
      .catch(() => {
        // A lost report only delays the next one; the program then counts the page as drawing behind.
      })
      .finally(() => {
        this.inFlight = false
        this.awaitFrame()
      })
  }
}
