import { describe, expect, it } from 'vitest'
import { clockLevel, clockRemaining, clockText, type MatchClock } from './clock'

const running: MatchClock = {
  name: '本射',
  state: 'RUNNING',
  length: 4500,
  endTime: '2026-05-01T10:00:00Z',
  remaining: 90_000,
}
const end = Date.UTC(2026, 4, 1, 10, 0, 0)

describe('match clock', () => {
  it('counts a running period down to its end, a paused one not at all, and a report from its arrival', () => {
    expect(clockRemaining(running, end - 61_500)).toBe(61_500)
    expect(clockRemaining(running, end + 5)).toBe(0)
    expect(clockRemaining({ ...running, state: 'PAUSED', remaining: 42_000 }, end)).toBe(42_000)
    expect(clockRemaining({ ...running, state: 'STOPPED' }, end - 1000)).toBe(0)
    // A lane reported 90 s left; 30 s later the screen shows 60 s, whatever its own clock says.
    expect(clockRemaining(running, 1_000_030_000, 1_000_000_000)).toBe(60_000)
  })

  it.each([
    [0, '0:00'],
    [1, '0:01'],
    [59_001, '1:00'],
    [300_000, '5:00'],
    [4_500_000, '1:15:00'],
  ])('shows %i ms as %s', (ms, text) => expect(clockText(ms)).toBe(text))

  it.each([
    [300_001, 'normal'],
    [300_000, 'warn'],
    [60_000, 'alarm'],
    [0, 'ended'],
  ])('at %i ms left a running period reads %s', (ms, level) => expect(clockLevel(running, ms)).toBe(level))

  it('a paused period keeps its own look, and no period has none', () => {
    expect(clockLevel({ ...running, state: 'PAUSED' }, 10_000)).toBe('paused')
    expect(clockLevel(null, 0)).toBe('normal')
  })
})
