import { describe, expect, it } from 'vitest'
import { rankText, relayStandings, relaysOf, type Standing } from './types'

function standing(tNum: number, rank: number, over: Partial<Standing> = {}): Standing {
  return {
    rank,
    tied: false,
    tNum,
    startNum: tNum,
    lName: '',
    shooterName: `S${tNum}`,
    shooterNation: '',
    total: 0,
    innerTen: 0,
    series: null,
    shotsFired: rank ? 1 : 0,
    shotsRemaining: 0,
    status: '',
    ...over,
  }
}

describe('relays', () => {
  const event = [
    standing(1, 1, { relay: '2', relayRank: 1 }),
    standing(2, 2, { relay: '10', relayRank: 1, relayTied: true }),
    standing(3, 2, { relay: '10', relayRank: 1, relayTied: true }),
    standing(4, 4, { relay: '2', relayRank: 2 }),
    standing(5, 5, { relay: '' }),
    standing(6, 0, { relay: '2', relayRank: 0 }),
  ]

  it('lists the relays once each, in natural order, leaving out shooters in none', () => {
    expect(relaysOf(event)).toEqual(['2', '10'])
    expect(relaysOf([standing(1, 1), standing(2, 2)])).toEqual([])
  })

  it("shows a relay's shooters with their rank in the relay", () => {
    expect(relayStandings(event, '2').map((s) => [s.tNum, rankText(s)])).toEqual([
      [1, '1'],
      [4, '2'],
      [6, '-'],
    ])
    expect(relayStandings(event, '10').map((s) => [s.tNum, rankText(s)])).toEqual([
      [2, '1='],
      [3, '1='],
    ])
  })
})
