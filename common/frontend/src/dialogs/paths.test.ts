import { describe, expect, it } from 'vitest'
import { isPlainFileName, joinPath, matchesFilter, visibleEntries } from './paths'

describe('path chooser helpers', () => {
  it.each([
    ['/home/ro', 'a.voctl', '/home/ro/a.voctl'],
    ['/', 'etc', '/etc'],
    ['C:\\Users', 'x.csv', 'C:\\Users\\x.csv'],
    ['', 'x', 'x'],
  ])('joins %s and %s', (folder, name, path) => {
    expect(joinPath(folder, name)).toBe(path)
  })

  it.each([
    ['match.voctl', '*.voctl;*.csv', true],
    ['list.CSV', '*.voctl;*.csv', true],
    ['notes.txt', '*.voctl;*.csv', false],
    ['a.b.srk', '*.srk', true],
    ['x.srkl', '*.srk', false],
    ['anything', '*', true],
    ['anything', '', true],
  ])('%s against %s is %s', (name, pattern, ok) => {
    expect(matchesFilter(name, { name: 'f', pattern })).toBe(ok)
  })

  it('lists folders first, filters files, hides dot entries', () => {
    const entries = [
      { name: 'b.csv', dir: false },
      { name: 'z', dir: true },
      { name: '.cache', dir: true },
      { name: 'a.txt', dir: false },
      { name: 'a', dir: true },
      { name: 'a.csv', dir: false },
    ]
    const filter = { name: 'CSV', pattern: '*.csv' }
    expect(visibleEntries(entries, 'open', filter).map((e) => e.name)).toEqual(['a', 'z', 'a.csv', 'b.csv'])
    expect(visibleEntries(entries, 'folder', filter).map((e) => e.name)).toEqual(['a', 'z'])
    expect(visibleEntries(null, 'open')).toEqual([])
  })

  it.each([
    ['report.csv', true],
    ['', false],
    ['..', false],
    ['../x', false],
    ['a\\b', false],
  ])('file name %s is plain: %s', (name, ok) => {
    expect(isPlainFileName(name)).toBe(ok)
  })
})
