// The board of an elimination final as control publishes it, and how every screen reads it: those still
// in by rank with their last shot, total and gap to the leader, then those out, greyed, with their place.
import { scoreText } from '../score/score'

export interface FinalRow {
  tNum: number
  startNum: number
  shooterName: string
  shooterNation: string
  rank: number
  place: number
  out: boolean
  shots: number
  fired: number
  total: number
  lastShot: number
  gap: number
  shootOff: number[] | null
}

export interface FinalCall {
  kind: string
  afterShot: number
  tNums: number[] | null
  places: number[] | null
}

export interface FinalBoard {
  eCd: string
  eventName: string
  name: string
  status: string
  shots: number
  acc: string
  standing: { shot: number; rows: FinalRow[] | null }
  call: FinalCall
  shootOffArmed: number[] | null
}

export interface BoardLine {
  tNum: number
  rank: string
  name: string
  nation: string
  lastShot: string
  total: string
  gap: string
  shootOff: string
  out: boolean
  place: string
}

// Anything that is not a running or finished final (no final, an empty or broken payload) shows nothing.
export function hasFinal(board: Partial<FinalBoard> | null | undefined): board is FinalBoard {
  return typeof board?.status === 'string' && board.status !== '' && typeof board.standing === 'object'
}

export function boardLines(board: Partial<FinalBoard> | null | undefined): BoardLine[] {
  if (!hasFinal(board)) return []
  const acc = board.acc
  return (board.standing.rows ?? []).map((r) => ({
    tNum: r.tNum,
    rank: r.out || r.place > 0 ? `${r.place}` : `${r.rank}`,
    name: r.shooterName,
    nation: r.shooterNation,
    lastShot: r.shots > 0 ? scoreText(r.lastShot, acc) : '',
    total: scoreText(r.total, acc),
    // The leader and those out have no gap to show.
    gap: !r.out && r.gap > 0 ? `-${scoreText(r.gap, acc)}` : '',
    shootOff: (r.shootOff ?? []).map((s) => scoreText(s, acc)).join(' '),
    out: r.out,
    place: r.place > 0 ? `${r.place}位` : '',
  }))
}

function lanes(list: number[] | null | undefined): string {
  return (list ?? []).join(', ')
}

// What is happening now, for the audience and the range officer.
export function callText(board: Partial<FinalBoard> | null | undefined): string {
  if (!hasFinal(board)) return ''
  const c = board.call
  switch (c?.kind) {
    case 'shoot':
      return `第${c.afterShot}射 射撃中 (射座 ${lanes(c.tNums)})`
    case 'eliminate':
      return `第${c.afterShot}射後 脱落: 射座 ${lanes(c.tNums)}`
    case 'shootoff':
      return `第${c.afterShot}射後 シュートオフ: 射座 ${lanes(c.tNums)}`
    case 'finished':
      return '決勝終了'
    default:
      return ''
  }
}

export function standingTitle(board: Partial<FinalBoard> | null | undefined): string {
  if (!hasFinal(board)) return ''
  const shot = board.standing.shot
  return shot > 0 ? `第${shot}射終了時点 / ${board.shots}射` : `${board.shots}射`
}
