import { describe, expect, it } from 'vitest'
import { boardLines, callText, hasFinal, standingTitle, type FinalBoard, type FinalRow } from './board'

function row(over: Partial<FinalRow>): FinalRow {
  return {
    tNum: 1,
    startNum: 1,
    shooterName: 'A',
    shooterNation: 'JPN',
    rank: 1,
    place: 0,
    out: false,
    shots: 13,
    fired: 13,
    total: 13520,
    lastShot: 1045,
    gap: 0,
    shootOff: [],
    ...over,
  }
}

function board(rows: FinalRow[], call: FinalBoard['call']): FinalBoard {
  return {
    eCd: 'ARF',
    eventName: '決勝',
    name: 'ISSF',
    status: 'running',
    shots: 24,
    acc: 'DECIMAL',
    standing: { shot: 13, rows },
    call,
    shootOffArmed: null,
  }
}

describe('final board', () => {
  it('reads ranks, gaps and places the way the audience sees them', () => {
    const b = board(
      [
        row({ tNum: 3, rank: 1 }),
        row({ tNum: 5, rank: 2, total: 13440, gap: 80, lastShot: 990 }),
        row({ tNum: 6, rank: 2, total: 13440, gap: 80 }),
        row({ tNum: 8, out: true, place: 8, rank: 8, shots: 12, total: 12110, shootOff: [980] }),
      ],
      { kind: 'shoot', afterShot: 14, tNums: [3, 5], places: null },
    )
    const lines = boardLines(b)
    expect(lines.map((l) => [l.tNum, l.rank, l.total, l.gap, l.lastShot, l.place, l.out])).toEqual([
      [3, '1', '135.2', '', '10.4', '', false],
      [5, '2', '134.4', '-0.8', '9.9', '', false],
      [6, '2', '134.4', '-0.8', '10.4', '', false],
      [8, '8', '121.1', '', '10.4', '8位', true],
    ])
    expect(lines[3].shootOff).toBe('9.8')
    expect(callText(b)).toBe('第14射 射撃中 (射座 3, 5)')
    expect(standingTitle(b)).toBe('第13射終了時点 / 24射')
  })

  it('names each call', () => {
    const cases: [FinalBoard['call'], string][] = [
      [{ kind: 'eliminate', afterShot: 12, tNums: [8], places: [8] }, '第12射後 脱落: 射座 8'],
      [{ kind: 'shootoff', afterShot: 12, tNums: [7, 8], places: null }, '第12射後 シュートオフ: 射座 7, 8'],
      [{ kind: 'finished', afterShot: 24, tNums: null, places: null }, '決勝終了'],
    ]
    for (const [call, text] of cases) expect(callText(board([], call))).toBe(text)
  })

  it('shows nothing without a final, however the payload looks', () => {
    for (const b of [null, undefined, {}, { status: '' }, { status: 'running' }]) {
      expect(hasFinal(b as Partial<FinalBoard>)).toBe(false)
      expect(boardLines(b as Partial<FinalBoard>)).toEqual([])
      expect(callText(b as Partial<FinalBoard>)).toBe('')
    }
    const finished = board([row({ place: 1 })], { kind: 'finished', afterShot: 24, tNums: null, places: null })
    expect(boardLines(finished)[0].rank).toBe('1')
    expect(boardLines(finished)[0].place).toBe('1位')
  })
})
