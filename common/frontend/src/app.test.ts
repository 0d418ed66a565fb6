import { afterEach, describe, expect, it } from 'vitest'
import { installPageGuards } from './app'

describe('page guards', () => {
  let remove: (() => void) | undefined
  afterEach(() => {
    remove?.()
    document.body.innerHTML = ''
  })

  // happy-dom's WheelEvent drops the modifier keys of its init dictionary.
  function wheel(ctrlKey: boolean): Event {
    const e = new WheelEvent('wheel', { bubbles: true, cancelable: true })
    Object.defineProperty(e, 'ctrlKey', { value: ctrlKey })
    return e
  }

  function fire(target: Element, event: Event): boolean {
    target.dispatchEvent(event)
    return event.defaultPrevented
  }

  it.each([
    ['ctrl-click on a link', () => new MouseEvent('click', { ctrlKey: true, bubbles: true, cancelable: true }), true],
    ['meta-click on a link', () => new MouseEvent('click', { metaKey: true, bubbles: true, cancelable: true }), true],
    ['plain click on a link', () => new MouseEvent('click', { bubbles: true, cancelable: true }), false],
    ['ctrl-wheel', () => wheel(true), true],
    ['wheel', () => wheel(false), false],
    ['file dragged over', () => new Event('dragover', { bubbles: true, cancelable: true }), true],
    ['file dropped', () => new Event('drop', { bubbles: true, cancelable: true }), true],
  ])('%s: default prevented = %s', (_, make, prevented) => {
    remove = installPageGuards(document)
    document.body.innerHTML = '<a href="#/x"><span id="inner">link</span></a>'
    expect(fire(document.getElementById('inner')!, make())).toBe(prevented)
  })
})
