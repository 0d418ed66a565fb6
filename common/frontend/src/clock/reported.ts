// The clocks lanes report counting ("ReceivedMatchClock", docs/match-clock.md), each with the moment it
// arrived: the time left counts down from then. A clock not renewed for 3 seconds is forgotten, as a silent
// lane is; a stopped one at once.
import { defineStore } from 'pinia'
import { shallowReactive } from 'vue'
import { EventsOn } from '../bridge/runtime'
import { isSilent, SWEEP_EVERY_MS } from '../targets/staleness'
import type { MatchClock } from './clock'

export interface ReportedClock {
  clock: MatchClock
  at: number
  lateShots: string[]
}

export interface MatchClockInfo extends MatchClock {
  tNum: number
  lateShots: string[] | null
}

export const useReportedClocks = defineStore('reportedClocks', () => {
  const clocks = shallowReactive(new Map<number, ReportedClock>())

  function onMatchClock(info: MatchClockInfo, now = Date.now()): void {
    if (info.state === 'RUNNING' || info.state === 'PAUSED') {
      const { name, state, length, endTime, remaining } = info
      clocks.set(info.tNum, {
        clock: { name, state, length, endTime, remaining },
        at: now,
        lateShots: info.lateShots ?? [],
      })
    } else {
      clocks.delete(info.tNum)
    }
  }

  function sweep(now = Date.now()): void {
    for (const [t, c] of [...clocks]) if (isSilent(c.at, now)) clocks.delete(t)
  }

  function install(): () => void {
    const off = EventsOn('ReceivedMatchClock', (info: MatchClockInfo) => onMatchClock(info))
    const timer = setInterval(() => sweep(), SWEEP_EVERY_MS)
    return () => {
      off()
      clearInterval(timer)
    }
  }

  return { clocks, onMatchClock, sweep, install }
})
