import { describe, expect, it } from 'vitest'
import type { TargetInfo } from '../types'
import { isStale, parseTimestamp, STALE_AFTER_MS } from './staleness'

const AT = Date.UTC(2026, 11, 14, 5, 0, 0, 123)

describe('lane staleness', () => {
  it.each<[string | undefined | null, number | undefined]>([
    ['2026-12-14T14:00:00.123456789+09:00', AT],
    ['2026-12-14T05:00:00.123Z', AT],
    ['2026-12-14t05:00:00.123z', AT],
    [' 2026-12-14T05:00:00.123Z ', AT],
    ['2026-12-14T05:00:00.1Z', AT - 23],
    ['2026-12-14T05:00:00Z', AT - 123],
    ['2026-12-13T23:00:00.123-06:00', AT],
    ['0001-01-01T00:00:00Z', undefined],
    ['2026-12-14 05:00:00Z', undefined],
    ['2026-12-14T05:00:00', undefined],
    ['2026-13-14T05:00:00Z', undefined],
    ['garbage', undefined],
    ['', undefined],
    [undefined, undefined],
    [null, undefined],
  ])('reads %o as %o', (text, ms) => {
    expect(parseTimestamp(text)).toBe(ms)
  })

  it.each<[string, number, boolean]>([
    ['2026-12-14T05:00:00.123Z', AT + STALE_AFTER_MS, false],
    ['2026-12-14T05:00:00.123Z', AT + STALE_AFTER_MS + 1, true],
    ['2026-12-14T05:00:00.123Z', AT - 5000, false],
    ['0001-01-01T00:00:00Z', AT, false],
    ['', AT, false],
  ])('a lane heard at %s is stale at %i: %s', (timestamp, now, stale) => {
    expect(isStale({ tNum: 1, timestamp } as TargetInfo, now)).toBe(stale)
  })
})
