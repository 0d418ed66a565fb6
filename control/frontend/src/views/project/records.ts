// Records of the project screens as they travel over the bridge (JSON keys of the back end's entity package).
import type { EventConfig } from '@volara/common'

export interface StartData {
  relay: string
  tNum: number
  startNum: number
  eCd: string
  lName: string
  shooterName: string
  shooterNation: string
}

export interface EventTemplate {
  name: string
  fileName: string
  template: EventConfig
}

export interface SiusRankPhase {
  id: string
  eCd: string
  name: string
  fullName: string
}

export function emptyStartData(): StartData {
  return { relay: '', tNum: 0, startNum: 0, eCd: '', lName: '', shooterName: '', shooterNation: '' }
}

// Only the record's own keys go to the program, whatever the screen hangs on its rows.
export function toStartData(row: StartData): StartData {
  return {
    relay: row.relay,
    tNum: row.tNum,
    startNum: row.startNum,
    eCd: row.eCd,
    lName: row.lName,
    shooterName: row.shooterName,
    shooterNation: row.shooterNation,
  }
}
