import { describe, expect, it } from 'vitest'
import type { EventConfig } from '@volara/common'
import { ACCURACY_TEXT, TARGET_TYPE_TEXT, innerTenText, seriesLines, trajectoryText } from './summary'

describe('event summary', () => {
  it('names each series by its stage, or says the stage is unknown', () => {
    const config: EventConfig = {
      stages: [
        { id: 'P', name: 'プローン' },
        { id: 'S', name: '立射' },
      ],
      serieses: [
        { id: 'S1', shots: 10, stageId: 'P' },
        { id: 'S2', shots: 5, stageId: 'S' },
        { id: 'S3', shots: 10, stageId: 'X' },
      ],
      targetType: 'Rifle_10m',
      acc: 'DECIMAL',
      innerTenScore: 1040,
      trajectory: true,
    }
    expect(seriesLines(config)).toEqual([
      { id: 'S1', shots: '10 発', stage: 'プローン' },
      { id: 'S2', shots: '5 発', stage: '立射' },
      { id: 'S3', shots: '10 発', stage: '(ステージ不明)' },
    ])
  })

  it('reads lists that never were filled as empty', () => {
    const config = { stages: null, serieses: null, targetType: '', acc: '', innerTenScore: 0, trajectory: false }
    expect(seriesLines(config)).toEqual([])
  })

  it.each([
    [1040, '10.4点以上'],
    [1000, '10点以上'],
    [975, '9.75点以上'],
  ])('inner ten %d', (score, want) => expect(innerTenText(score)).toBe(want))

  it('has a text for every face, accuracy and trace setting', () => {
    expect([TARGET_TYPE_TEXT.BP, TARGET_TYPE_TEXT.Rifle_10m, TARGET_TYPE_TEXT.BR]).toEqual([
      'ピストル標的(10m)',
      'ライフル標的(10m)',
      'ビームライフル専用標的',
    ])
    expect([ACCURACY_TEXT.RING, ACCURACY_TEXT.DECIMAL]).toEqual(['整数値', '小数値'])
    expect([trajectoryText(true), trajectoryText(false)]).toEqual(['あり', 'なし'])
  })
})
