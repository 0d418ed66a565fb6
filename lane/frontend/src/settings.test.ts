import { describe, expect, it } from 'vitest'
import {
  INITIAL_APPLICATION,
  INITIAL_BROKER,
  brokerConnectable,
  brokerFormError,
  checkReportInputs,
  eventDefaults,
  suitedTargetType,
  targetTypeMismatch,
  type BrokerForm,
} from './settings'
import type { Event } from './bindings'

function ev(targetType: string, serieses = 0): Event {
  return {
    eCd: 'E',
    eventName: 'E',
    config: {
      stages: [],
      serieses: Array.from({ length: serieses }, (_, i) => ({ id: `s${i}`, shots: 10, stageId: 'st' })),
      targetType,
      acc: 'RING',
      innerTenScore: 1040,
      trajectory: true,
    },
  }
}

const valid: BrokerForm = { ...INITIAL_BROKER, host: 'range-1.local', port: 1883, targetNumber: 7 }

describe('broker form', () => {
  it.each<[string, Partial<BrokerForm>, string | undefined]>([
    ['valid', {}, undefined],
    ['host too long', { host: 'a'.repeat(201) }, 'ホストは200文字以内で入力してください'],
    ['user too long', { user: 'u'.repeat(201) }, 'ユーザ名は200文字以内で入力してください'],
    ['password too long', { password: 'p'.repeat(1001) }, 'パスワードは1000文字以内で入力してください'],
    ['host with a colon', { host: 'host:1883' }, 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'],
    ['host with a space', { host: 'a b' }, 'ホストは半角英数字・ドット・スラッシュ・ハイフンで入力してください'],
    ['port missing', { port: undefined }, 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['port 0', { port: 0 }, 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['port 65536', { port: 65536 }, 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['port not integer', { port: 1.5 }, 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['port not a number', { port: Number.NaN }, 'ポート番号は1から65535の範囲の整数値で入力してください'],
    ['target number missing', { targetNumber: undefined }, '標的番号は1から999の範囲の整数値で入力してください'],
    ['target number 1000', { targetNumber: 1000 }, '標的番号は1から999の範囲の整数値で入力してください'],
    ['edges are valid', { port: 65535, targetNumber: 999, host: 'a'.repeat(200) }, undefined],
    // The first failure in order wins.
    ['long host and bad port', { host: 'h'.repeat(201), port: 0 }, 'ホストは200文字以内で入力してください'],
  ])('%s', (_name, change, message) => {
    expect(brokerFormError({ ...valid, ...change })).toBe(message)
  })

  it('connects only with protocol, host, port and target number', () => {
    expect(brokerConnectable({ ...INITIAL_BROKER, host: 'h' })).toBe(true)
    expect(brokerConnectable(INITIAL_BROKER)).toBe(false)
    expect(brokerConnectable({ ...INITIAL_BROKER, host: 'h', targetNumber: 0 })).toBe(false)
  })
})

describe('target model', () => {
  it.each([
    ['BP216', 'BP'],
    ['MT201', 'BR'],
    ['RDTZIE1_Rifle', 'Rifle_10m'],
    ['RDTZIE1_Pistol', 'BP'],
  ])('%s suits %s', (model, type) => expect(suitedTargetType(model)).toBe(type))

  it('warns only when a held event does not suit the model', () => {
    expect(targetTypeMismatch('MT201', ev('BP'))).toEqual({ model: 'MT-201', type: 'ビームライフル専用標的' })
    expect(targetTypeMismatch('MT201', ev('BR'))).toBeUndefined()
    expect(targetTypeMismatch('MT201', undefined)).toBeUndefined()
  })
})

describe('score report inputs', () => {
  const total = { cScore: 0, innerTen: 0, status: 'NotYetStarted' }
  it.each([
    ['no event', {}, '種目情報を取得できないためスコアレポートを出力できません'],
    ['no shot list', { event: ev('BP') }, '着弾一覧情報を取得できないためスコアレポートを出力できません'],
    [
      'series missing',
      { event: ev('BP', 2), shotList: [] },
      'シリーズ得点情報を取得できないためスコアレポートを出力できません',
    ],
    ['no total', { event: ev('BP'), shotList: [] }, '合計得点情報を取得できないためスコアレポートを出力できません'],
  ])('%s', (_name, inputs, message) => {
    expect(checkReportInputs(inputs)).toEqual({ ok: false, message })
  })

  it('an event without series reports with an empty series list', () => {
    expect(checkReportInputs({ event: ev('BP'), shotList: [], seriesScores: [{}], totalScore: total })).toEqual({
      ok: true,
      series: [],
    })
  })
})

describe('remembering an event', () => {
  it('takes accuracy, face and trace of an event with a code, nothing otherwise', () => {
    const e = ev('BR')
    e.config.acc = 'DECIMAL'
    e.config.trajectory = false
    expect(eventDefaults(INITIAL_APPLICATION, { tNum: 1, event: e })).toEqual({
      ...INITIAL_APPLICATION,
      defaultTargetType: 'BR',
      defaultAcc: 'DECIMAL',
      defaultTraj: false,
    })
    expect(eventDefaults(INITIAL_APPLICATION, { tNum: 1, event: { ...e, eCd: '' } })).toBeUndefined()
  })
})
