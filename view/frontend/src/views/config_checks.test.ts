import { describe, expect, it } from 'vitest'
import {
  MSG_HOST_CHARS,
  MSG_HOST_LENGTH,
  MSG_PASSWORD_LENGTH,
  MSG_PORT,
  MSG_ROWS,
  MSG_TARGETS,
  MSG_USER_LENGTH,
  checkBrokerSettings,
  checkViewSettings,
} from './config_checks'

describe('view settings', () => {
  it.each([
    ['1-3 5', 2, ''],
    ['', 1, ''],
    ['1 1000', 2, MSG_TARGETS],
    ['x', 0, MSG_TARGETS], // the target text is checked first
    ['3', 0, MSG_ROWS],
    ['3', 51, MSG_ROWS],
    ['3', 1.5, MSG_ROWS],
    ['3', undefined, MSG_ROWS],
    ['3', Number.NaN, MSG_ROWS],
    ['3', 50, ''],
  ])('%j with %j rows gives %j', (targets, rows, want) => {
    expect(checkViewSettings(targets, rows)).toBe(want)
  })
})

describe('broker settings', () => {
  const ok = { host: 'range-1.local', user: 'view', password: 'p', port: 9883 }
  it.each([
    [ok, ''],
    [{ ...ok, host: 'a'.repeat(201), user: 'u'.repeat(201) }, MSG_HOST_LENGTH],
    [{ ...ok, user: 'u'.repeat(201) }, MSG_USER_LENGTH],
    [{ ...ok, password: 'p'.repeat(1001) }, MSG_PASSWORD_LENGTH],
    [{ ...ok, host: 'range 1' }, MSG_HOST_CHARS],
    [{ ...ok, host: 'ホスト' }, MSG_HOST_CHARS],
    [{ ...ok, port: 0 }, MSG_PORT],
    [{ ...ok, port: 65536 }, MSG_PORT],
    [{ ...ok, port: undefined }, MSG_PORT],
  ])('%j gives %j', (input, want) => {
    expect(checkBrokerSettings(input)).toBe(want)
  })
})
