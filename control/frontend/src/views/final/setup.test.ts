import { describe, expect, it } from 'vitest'
import {
  checkFinalists,
  draftsFromRanking,
  draftsFromStartList,
  emptyDrafts,
  finalistsOf,
  type FinalistDraft,
} from './setup'

const row = (relay: string, tNum: number, name: string) => ({
  relay,
  tNum,
  startNum: 100 + tNum,
  eCd: 'AR60',
  shooterName: name,
  shooterNation: 'JPN',
})

describe('final setup', () => {
  it('fills the lines from one relay of the start list, by lane', () => {
    const drafts = draftsFromStartList([row('F', 12, 'b'), row('A', 1, 'x'), row('F', 11, 'a')], 'F', 4)
    expect(drafts.map((d) => [d.tNum, d.shooterName])).toEqual([
      [11, 'a'],
      [12, 'b'],
      [null, ''],
      [null, ''],
    ])
    expect(draftsFromStartList(null, 'F', 2)).toEqual(emptyDrafts(2))
  })

  it('fills the lines from the qualification ranking, keeping the lanes typed', () => {
    const q = (rank: number, tNum: number, tied = false) => ({
      rank,
      tied,
      tNum,
      startNum: 300 + tNum,
      shooterName: `q${tNum}`,
      shooterNation: 'JPN',
    })
    const lines = emptyDrafts(3)
    lines[1]!.tNum = 21
    const { drafts, warning } = draftsFromRanking([q(1, 7), q(2, 3), q(3, 9), q(4, 1), q(0, 5)], lines, 3)
    expect(drafts.map((d) => [d.tNum, d.startNum, d.shooterName])).toEqual([
      [7, 307, 'q7'],
      [21, 303, 'q3'],
      [9, 309, 'q9'],
    ])
    expect(warning).toBe('')
    // A tie across the last place that goes to the final is named; too few ranked leave lines empty.
    expect(draftsFromRanking([q(1, 7), q(2, 3, true), q(2, 9, true)], emptyDrafts(2), 2).warning).toBe(
      '予選2位が同順位です 決勝進出者を確認してください',
    )
    const few = draftsFromRanking([q(1, 7), q(0, 3)], emptyDrafts(3), 3).drafts
    expect(few.map((d) => d.shooterName)).toEqual(['q7', '', ''])
  })

  it('checks the lanes before a final starts', () => {
    const d = (tNum: number | null): FinalistDraft => ({ tNum, startNum: null, shooterName: '', shooterNation: '' })
    const cases: [FinalistDraft[], number, string][] = [
      [[d(1), d(2), d(null)], 8, ''],
      [[d(1), d(null)], 8, '決勝進出者を2名以上入力してください'],
      [[d(1), d(1)], 8, '射座1が重複しています'],
      [[d(1), d(1000)], 8, '射座番号は1から999で入力してください'],
      [[d(1), d(2.5)], 8, '射座番号は1から999で入力してください'],
      [[d(1), d(2), d(3)], 2, '決勝進出者はこの形式では2名までです'],
    ]
    for (const [drafts, max, want] of cases) expect(checkFinalists(drafts, max)).toBe(want)
    expect(finalistsOf([d(3), d(null)])).toEqual([{ tNum: 3, startNum: 0, shooterName: '', shooterNation: '' }])
  })
})
