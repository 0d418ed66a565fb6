import { describe, expect, it } from 'vitest'
import { DrawnReports } from './drawn'

// A page's frames and clock in the test's hands: frames run when the test says, answers come when it says.
function makeReports() {
  let now = 0
  const frames: (() => void)[] = []
  const sent: { seq: number; answer: () => void }[] = []
  const reports = new DrawnReports({
    nextFrame: (cb) => frames.push(cb),
    now: () => now,
    intervalMs: 100,
    send: (seq) => new Promise<void>((resolve) => sent.push({ seq, answer: resolve })),
  })
  const frame = () => frames.splice(0).forEach((cb) => cb())
  const answer = async () => {
    sent[sent.length - 1].answer()
    await Promise.resolve()
    await Promise.resolve()
  }
  return { reports, frame, answer, sent, advance: (ms: number) => (now += ms), frames }
}

describe('drawing reports', () => {
  it('reports on the frame after events were taken, then at most once per interval, one at a time', async () => {
    const t = makeReports()
    t.reports.taken(5)
    expect(t.sent).toHaveLength(0) // not before the frame that draws them
    t.frame()
    expect(t.sent.map((s) => s.seq)).toEqual([5])

    t.reports.taken(9)
    t.advance(150)
    t.frame()
    expect(t.sent).toHaveLength(1) // the first is still unanswered
    await t.answer()
    t.frame()
    expect(t.sent.map((s) => s.seq)).toEqual([5, 9])

    await t.answer()
    t.reports.taken(12)
    t.advance(40)
    t.frame()
    expect(t.sent).toHaveLength(2) // 40 ms after the last: it waits for a later frame
    t.advance(60)
    t.frame()
    expect(t.sent.map((s) => s.seq)).toEqual([5, 9, 12])
  })

  it('sends nothing and asks for no frame once everything taken is reported', async () => {
    const t = makeReports()
    t.reports.taken(3)
    t.frame()
    await t.answer()
    t.advance(500)
    t.frame()
    t.reports.taken(3) // an older or equal number adds nothing
    t.reports.taken(2)
    expect(t.frames).toHaveLength(0)
    expect(t.sent).toHaveLength(1)
  })

  it('keeps reporting after a report fails', async () => {
    let now = 0
    const frames: (() => void)[] = []
    const sent: number[] = []
    const reports = new DrawnReports({
      nextFrame: (cb) => frames.push(cb),
      now: () => now,
      send: async (seq) => {
        sent.push(seq)
        if (seq === 1) throw new Error('the program cannot be reached')
      },
    })
    reports.taken(1)
    frames.splice(0).forEach((cb) => cb())
    await new Promise((r) => setTimeout(r, 0))
    reports.taken(2)
    now += 100
    frames.splice(0).forEach((cb) => cb())
    expect(sent).toEqual([1, 2])
  })
})
