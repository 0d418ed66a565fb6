import { describe, expect, it } from 'vitest'
import {
  CELL_CHECKS,
  MSG_EVENT_CODE_CHARACTERS,
  MSG_EVENT_CODE_LENGTH,
  MSG_EVENT_CODE_USED,
  MSG_EVENT_NAME_LENGTH,
  MSG_HOST_CHARACTERS,
  MSG_HOST_LENGTH,
  MSG_LANE_NAME,
  MSG_PASSWORD_LENGTH,
  MSG_PORT_RANGE,
  MSG_PROJECT_NAME_LENGTH,
  MSG_RELAY,
  MSG_SHOOTER_NAME,
  MSG_SHOOTER_NATION,
  MSG_START_NUMBER,
  MSG_TARGET_NUMBER,
  MSG_USER_LENGTH,
  charCount,
  checkBrokerSettings,
  checkNewEvent,
  checkProjectName,
  parseCellInteger,
  type BrokerSettings,
} from './checks'

describe('project name', () => {
  it.each([
    ['', undefined],
    ['a'.repeat(200), undefined],
    ['射'.repeat(200), undefined],
    ['a'.repeat(201), MSG_PROJECT_NAME_LENGTH],
  ])('%#', (name, want) => expect(checkProjectName(name)).toBe(want))

  it('counts a character outside the basic plane once', () => {
    expect(charCount('𠮷'.repeat(200))).toBe(200)
    expect(checkProjectName('𠮷'.repeat(200))).toBeUndefined()
  })
})

describe('broker settings', () => {
  const ok: BrokerSettings = {
    protocol: 'mqtt',
    host: 'broker.range-1/x',
    port: 9883,
    user: 'ro',
    password: 'secret',
    caFilePath: '',
    clientCertFilePath: '',
    clientKeyFilePath: '',
  }
  it.each<[string, Partial<BrokerSettings>, string | undefined]>([
    ['valid', {}, undefined],
    ['empty host', { host: '' }, undefined],
    ['host of 200', { host: 'h'.repeat(200) }, undefined],
    ['host of 201', { host: 'h'.repeat(201) }, MSG_HOST_LENGTH],
    ['user of 201', { user: 'u'.repeat(201) }, MSG_USER_LENGTH],
    ['password of 1001', { password: 'p'.repeat(1001) }, MSG_PASSWORD_LENGTH],
    ['password of 1000', { password: 'p'.repeat(1000) }, undefined],
    ['backslash in host', { host: 'a\\b' }, MSG_HOST_CHARACTERS],
    ['space in host', { host: 'a b' }, MSG_HOST_CHARACTERS],
    ['colon in host', { host: 'a:1' }, MSG_HOST_CHARACTERS],
    ['kana in host', { host: 'ブローカー' }, MSG_HOST_CHARACTERS],
    ['no port', { port: undefined }, MSG_PORT_RANGE],
    ['port text', { port: Number.NaN }, MSG_PORT_RANGE],
    ['port 0', { port: 0 }, MSG_PORT_RANGE],
    ['port 65536', { port: 65536 }, MSG_PORT_RANGE],
    ['port 1.5', { port: 1.5 }, MSG_PORT_RANGE],
    ['port 1', { port: 1 }, undefined],
    ['port 65535', { port: 65535 }, undefined],
    // Lengths are checked before the host's characters, the host before the port.
    ['long bad host', { host: ' '.repeat(201) }, MSG_HOST_LENGTH],
    ['bad host and port', { host: 'a b', port: 0 }, MSG_HOST_CHARACTERS],
    ['long user and bad host', { user: 'u'.repeat(201), host: 'a b' }, MSG_USER_LENGTH],
  ])('%s', (_, change, want) => expect(checkBrokerSettings({ ...ok, ...change })).toBe(want))
})

describe('new event', () => {
  it.each<[string, string, string, string | undefined]>([
    ['valid', 'AR60_W-1', '10mエアライフル', undefined],
    ['code of 20', 'c'.repeat(20), 'n', undefined],
    ['code of 21', 'c'.repeat(21), 'n', MSG_EVENT_CODE_LENGTH],
    ['code of 21 with bad characters', '種'.repeat(21), 'n', MSG_EVENT_CODE_LENGTH],
    ['name of 201', 'c', 'n'.repeat(201), MSG_EVENT_NAME_LENGTH],
    ['code with a space', 'A R', 'n', MSG_EVENT_CODE_CHARACTERS],
    ['code with a dot', 'AR.60', 'n', MSG_EVENT_CODE_CHARACTERS],
    ['code in use', 'AR60', 'n', MSG_EVENT_CODE_USED],
    ['code in other case', 'ar60', 'n', undefined],
  ])('%s', (_, code, name, want) => expect(checkNewEvent(code, name, ['AR60', 'AP60'])).toBe(want))
})

describe('grid cells', () => {
  it.each<[keyof typeof CELL_CHECKS, unknown, string | undefined]>([
    ['relay', 'A', undefined],
    ['relay', '射'.repeat(10), undefined],
    ['relay', '射'.repeat(11), MSG_RELAY],
    ['relay', '', MSG_RELAY],
    ['relay', null, MSG_RELAY],
    ['tNum', 1, undefined],
    ['tNum', 999, undefined],
    ['tNum', 0, MSG_TARGET_NUMBER],
    ['tNum', 1000, MSG_TARGET_NUMBER],
    ['tNum', Number.NaN, MSG_TARGET_NUMBER],
    ['tNum', -3, MSG_TARGET_NUMBER],
    ['startNum', 0, undefined],
    ['startNum', 999999, undefined],
    ['startNum', 1000000, MSG_START_NUMBER],
    ['startNum', -1, MSG_START_NUMBER],
    ['startNum', Number.NaN, MSG_START_NUMBER],
    ['lName', '', undefined],
    ['lName', 'A1z', undefined],
    ['lName', 'ABCD', MSG_LANE_NAME],
    ['lName', 'A-', MSG_LANE_NAME],
    ['lName', 'Ａ', MSG_LANE_NAME],
    ['shooterName', 'n'.repeat(30), undefined],
    ['shooterName', 'n'.repeat(31), MSG_SHOOTER_NAME],
    ['shooterNation', 'JPN', undefined],
    ['shooterNation', 'n'.repeat(31), MSG_SHOOTER_NATION],
  ])('%s %j', (field, value, want) => expect(CELL_CHECKS[field](value)).toBe(want))

  it.each<[unknown, number]>([
    ['', 0],
    ['  ', 0],
    [null, 0],
    ['12', 12],
    [' 12 ', 12],
    ['+7', 7],
    ['-5', -5],
    ['1.5', Number.NaN],
    ['1e3', Number.NaN],
    ['abc', Number.NaN],
    ['１２', Number.NaN],
    [42, 42],
  ])('reads %j as %d', (text, want) => expect(parseCellInteger(text)).toBe(want))
})
