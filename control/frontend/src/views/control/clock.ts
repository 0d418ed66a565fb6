// The match clock from the target control screen: what each ticked lane is sent for start, pause, resume and
// stop. Pausing and resuming start from the time each lane itself reported, so lanes started apart keep
// their own time.
import { clockRemaining, type EventConfig, type ReportedClock } from '@volara/common'

export type ClockAction = 'start' | 'pause' | 'resume' | 'stop'

export interface ClockCommand {
  tNum: number
  state: 'RUNNING' | 'PAUSED' | 'STOPPED'
  name: string
  length: number // seconds
  remaining: number // milliseconds
}

export const PERIOD_SIGHTING = '準備・試射'
export const PERIOD_MATCH = '本射'

// Match time by the number of match shots, for events made before templates named their lengths.
const MATCH_MINUTES_BY_SHOTS: Record<number, number> = { 60: 75, 40: 50, 20: 30 }
export const MAX_CLOCK_MINUTES = 600

// A length the event names, when it is one the dialog accepts.
function named(minutes: number | undefined): number | undefined {
  return Number.isInteger(minutes) && minutes! >= 1 && minutes! <= MAX_CLOCK_MINUTES ? minutes : undefined
}

// The length offered for a period: the event's own (its template's defaults), else the usual one.
// An event's configuration with the clock's lengths its template named (project.ProjectApi.GetEventClock).
export type ClockConfig = Partial<EventConfig> & { sightingMinutes?: number; matchMinutes?: number }

export function defaultMinutes(period: string, config: ClockConfig | null | undefined): number | undefined {
  if (period === PERIOD_SIGHTING) return named(config?.sightingMinutes) ?? 15
  if (period !== PERIOD_MATCH) return undefined
  const own = named(config?.matchMinutes)
  if (own !== undefined) return own
  const shots = (config?.serieses ?? []).reduce((n, s) => n + s.shots, 0)
  return MATCH_MINUTES_BY_SHOTS[shots]
}

export function clockCommands(
  action: ClockAction,
  targets: readonly number[],
  clocks: ReadonlyMap<number, ReportedClock>,
  now: number,
  name = '',
  minutes = 0,
): { commands: ClockCommand[]; skipped: number[] } {
  const commands: ClockCommand[] = []
  const skipped: number[] = []
  for (const tNum of targets) {
    const reported = clocks.get(tNum)
    const clock = reported?.clock
    if (action === 'start') {
      commands.push({ tNum, state: 'RUNNING', name, length: minutes * 60, remaining: minutes * 60_000 })
    } else if (action === 'stop') {
      commands.push({ tNum, state: 'STOPPED', name: '', length: 0, remaining: 0 })
    } else {
      const from = action === 'pause' ? 'RUNNING' : 'PAUSED'
      const left = reported ? clockRemaining(reported.clock, now, reported.at) : 0
      if (!clock || clock.state !== from || left <= 0) {
        skipped.push(tNum)
        continue
      }
      commands.push({
        tNum,
        state: action === 'pause' ? 'PAUSED' : 'RUNNING',
        name: clock.name,
        length: clock.length,
        remaining: left,
      })
    }
  }
  return { commands, skipped }
}
