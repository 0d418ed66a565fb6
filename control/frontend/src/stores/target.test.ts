import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  createGoProxy,
  installRuntime,
  useBridge,
  type ConfirmedShot,
  type EventSourceLike,
  type EventScore,
  type TargetInfo,
} from '@volara/common'
import { useTargetStore } from './target'
import { useProjectStore } from './project'
import { mergeShot, warningsOf, withTarget } from './live'

// The program's side of every call the stores make: answers by method name, and a record of the calls.
type Handler = (...args: never[]) => unknown
let calls: { type: string; method: string; args: unknown[] }[]
let answers: Record<string, Handler>
let notices: { text: string; notificationType: string }[]
let seq = 0

function dispatch(name: string, data: unknown): void {
  useBridge().dispatch({ seq: ++seq, name, data })
}

function called(method: string): unknown[][] {
  return calls.filter((c) => c.method === method).map((c) => c.args)
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await new Promise((r) => setTimeout(r, 0))
}

function info(tNum: number, extra: Partial<TargetInfo> = {}): TargetInfo {
  return {
    tNum,
    lName: 'A',
    startNum: 100 + tNum,
    shooterName: 'Name',
    shooterNation: 'JPN',
    mode: 'S',
    targetType: 'BP',
    eCd: 'AP60M',
    acc: 'DECIMAL',
    conStatus: 'CONNECTED',
    rdyEx: false,
    allShots: 0,
    enabledShots: 0,
    mShots: 0,
    sShots: 0,
    timestamp: new Date().toISOString(),
    relay: '',
    ...extra,
  }
}

function shot(tNum: number, sId: string, extra: Partial<ConfirmedShot> = {}): ConfirmedShot {
  return {
    tNum,
    sId,
    cScore: 1040,
    oScore: 1040,
    x: 10,
    y: 20,
    mode: 'R',
    targetType: 'BP',
    timestamp: '',
    disabled: false,
    innerTen: false,
    illegal: false,
    noCoordinate: false,
    manual: false,
    extra: false,
    mShotNum: 1,
    sShotNum: 0,
    mShotCount: 1,
    sShotCount: 0,
    ...extra,
  }
}

function score(tNum: number, status: string): EventScore {
  return {
    tNum,
    series: [{ id: '1', cScore: 1000, innerTen: 0, status }],
    total: { cScore: 1000, innerTen: 0, status },
  }
}

beforeEach(() => {
  vi.useRealTimers()
  calls = []
  notices = []
  seq = 0
  answers = {
    ListTarget: () => [{ tNum: 1 }, { tNum: 2 }, { tNum: 3 }],
    GetEventScore: (t: number) => score(t, 'InCompetition'),
    GetShotList: (t: number) => [shot(t, `${t}-a`), shot(t, `${t}-b`)],
    GetEvent: () => ({ eCd: 'AP60M', eventName: '', config: {} }),
    IsEnabled: () => false,
    GetPrintConfig: () => ({ autoPrintReportType: 'ScoreReport' }),
  }
  setActivePinia(createPinia())
  installRuntime({
    token: 't',
    fetch: async (url, init) => {
      if (url.includes('/emit')) notices.push(JSON.parse(String(init.body)).data ?? JSON.parse(String(init.body)))
      return { status: 204, text: async () => '' }
    },
    eventSource: () => {
      const source: EventSourceLike = { onmessage: null, onerror: null, onopen: null, close() {} }
      queueMicrotask(() => source.onopen?.({}))
      return source
    },
  })
  window.go = createGoProxy(async (_pkg, type, method, args) => {
    calls.push({ type, method, args })
    return answers[method]?.(...(args as never[])) ?? null
  })
})

// A lane as the recorder reports it.
function lane(i: TargetInfo, seq: number, s?: EventScore) {
  return {
    tNum: i.tNum,
    seq,
    known: true,
    targetInfo: i,
    hasScore: s !== undefined,
    eventScore: s ?? score(i.tNum, ''),
  }
}
let laneSeq = 100
function known(i: TargetInfo, s?: EventScore): void {
  dispatch('RecorderLaneChanged', lane(i, ++laneSeq, s))
}

async function ready() {
  const project = useProjectStore()
  const store = useTargetStore()
  project.installSubscriptions()
  store.installSubscriptions()
  dispatch('OpenedProject', '/p/a.voctl')
  dispatch('ChangedBrokerStatus', 'CONNECTED')
  await settle()
  return { project, store }
}

describe('live lane rules', () => {
  it('derives the five warning flags', () => {
    expect(warningsOf(4, undefined)).toEqual({
      tNum: 4,
      noNetworkConnection: true,
      noTargetConnection: false,
      noEvent: false,
      matchStarted: false,
      hasShots: false,
    })
    const cases: [Partial<TargetInfo>, Partial<ReturnType<typeof warningsOf>>][] = [
      [
        {},
        { noNetworkConnection: false, noTargetConnection: false, noEvent: false, matchStarted: false, hasShots: false },
      ],
      [{ conStatus: 'DISCONNECTED' }, { noTargetConnection: true }],
      [{ eCd: '' }, { noEvent: true }],
      [
        { mShots: 1, allShots: 1 },
        { matchStarted: true, hasShots: true },
      ],
      [
        { sShots: 2, allShots: 2 },
        { matchStarted: false, hasShots: true },
      ],
    ]
    for (const [change, want] of cases) expect(warningsOf(1, info(1, change))).toMatchObject(want)
  })

  it('replaces a known shot in place and keeps tick lists ascending', () => {
    const list = [shot(1, 'a'), shot(1, 'b')]
    expect(mergeShot(list, shot(1, 'a', { disabled: true })).map((s) => [s.sId, s.disabled])).toEqual([
      ['a', true],
      ['b', false],
    ])
    expect(mergeShot(list, shot(1, 'c')).map((s) => s.sId)).toEqual(['a', 'b', 'c'])
    expect(withTarget([5, 1], 3, true)).toEqual([1, 3, 5])
    expect(withTarget([1, 3], 3, false)).toEqual([1])
  })
})

describe('target store', () => {
  it('fills the targets on an opened project and forgets them on close', async () => {
    const { project, store } = await ready()
    expect(project.projectFilePath).toBe('/p/a.voctl')
    expect(project.opened).toBe(true)
    expect(store.targetNumbers).toEqual([1, 2, 3])
    dispatch('ClosedProject', null)
    expect(project.opened).toBe(false)
    expect(store.targets).toBeUndefined()
  })

  it('shows the recorder state: the snapshot when it attaches, then only newer changes', async () => {
    answers.GetRangeState = () => ({
      seq: 10,
      brokerStatus: 'CONNECTED',
      lanes: [
        { tNum: 2, seq: 10, known: true, targetInfo: info(2), hasScore: true, eventScore: score(2, 'InCompetition') },
      ],
    })
    const { store } = await ready()
    expect(store.targetInformations.map((i) => [i.tNum, i.startNum])).toEqual([
      [1, undefined],
      [2, 102],
      [3, undefined],
    ])
    expect(store.receivedEventScore.get(2)?.totalScore.status).toBe('InCompetition')
    // Older than the snapshot: changes nothing. Newer: applied, a score and all.
    dispatch('RecorderLaneChanged', lane(info(2, { startNum: 7 }), 9))
    dispatch('RecorderLaneChanged', lane(info(3), 11, score(3, 'Finished')))
    expect(store.receivedTargetInformation.get(2)?.startNum).toBe(102)
    expect(store.receivedEventScore.get(3)?.totalScore.status).toBe('Finished')
    // The page itself asks no lane anything and writes, forwards and prints nothing.
    for (const m of ['GetEventScore', 'GetShotList', 'AddShotLog', 'PublishConfirmedShot', 'PrintScoreReport'])
      expect(called(m)).toEqual([])
  })

  it('keeps a snapshot from undoing changes that overtook it', async () => {
    let answer: (r: unknown) => void = () => {}
    answers.GetRangeState = () => new Promise((r) => (answer = r))
    const { store } = await ready()
    dispatch('RecorderLaneChanged', lane(info(1, { lName: 'new' }), 21))
    answer({
      seq: 20,
      brokerStatus: 'CONNECTING',
      lanes: [lane(info(1, { lName: 'old' }), 20), lane(info(3), 20)],
    })
    await settle()
    expect(store.receivedTargetInformation.get(1)?.lName).toBe('new')
    expect(store.receivedTargetInformation.has(3)).toBe(true)
    // The status event came first: the snapshot's older status does not replace it.
    expect(store.brokerStatus).toBe('CONNECTED')
  })

  it("holds each lane's clock as the recorder reports it, counted from the state's arrival", async () => {
    const running = {
      name: '本射',
      state: 'RUNNING',
      length: 4500,
      endTime: '2026-05-01T10:15:00+09:00',
      remaining: 600_000,
    }
    answers.GetRangeState = () => ({
      seq: 5,
      brokerStatus: 'CONNECTED',
      lanes: [{ ...lane(info(2), 5), hasClock: true, clock: running }],
    })
    const before = Date.now()
    const { store } = await ready()
    const held = store.receivedClock.get(2)!
    expect(held.clock).toEqual(running)
    expect(held.at).toBeGreaterThanOrEqual(before)
    expect(held.at).toBeLessThanOrEqual(Date.now())
    dispatch('RecorderLaneChanged', {
      ...lane(info(3), 6),
      hasClock: true,
      clock: { ...running, state: 'PAUSED', remaining: 90_000 },
    })
    expect(store.receivedClock.get(3)?.clock.remaining).toBe(90_000)
    // Stopped, and a lane the recorder forgets: no clock.
    dispatch('RecorderLaneChanged', { ...lane(info(2), 7), hasClock: false })
    dispatch('RecorderLaneChanged', { tNum: 3, seq: 8, known: false })
    expect([...store.receivedClock.keys()]).toEqual([])
  })

  it('tracks the latest shots of an open detail list and forgets a lane the recorder forgets', async () => {
    const { store } = await ready()
    dispatch('RecorderLaneChanged', lane(info(2), 1, score(2, 'InCompetition')))
    await store.fetchShotList(2)
    dispatch('ReceivedLatestShot', shot(2, '2-a', { disabled: true }))
    dispatch('ReceivedLatestShot', shot(2, '2-c'))
    dispatch('ReceivedLatestShot', shot(1, 'x'))
    expect(store.receivedShotList.get(2)!.shotList!.map((s) => [s.sId, s.disabled])).toEqual([
      ['2-a', true],
      ['2-b', false],
      ['2-c', false],
    ])
    expect(called('PublishConfirmedShot')).toEqual([])
    dispatch('RecorderLaneChanged', { tNum: 2, seq: 2, known: false })
    expect(store.receivedTargetInformation.has(2)).toBe(false)
    expect(store.receivedEventScore.has(2)).toBe(false)
    expect(store.receivedShotList.get(2)).toEqual({ receiving: false, shotList: undefined })
    dispatch('ChangedBrokerStatus', 'CONNECTING')
    expect(store.brokerStatus).toBe('CONNECTING')
  })

  it('refuses a lane move at the first failing check and sends nothing', async () => {
    const { store } = await ready()
    known(info(1))
    known(info(2, { allShots: 3 }))
    await settle()
    const cases: [number, number, string][] = [
      [1, 1, '移動元と移動先が同じ標的番号です'],
      [9, 1, '移動元の標的がプロジェクトに存在しません'],
      [1, 9, '移動先の標的がプロジェクトに存在しません'],
      [3, 1, '移動元の標的情報を取得できません'],
      [1, 3, '移動先の標的情報を取得できません'],
      [1, 2, '移動先の標的にはすでにショットデータが記録されています 先にデータリセットを実行してください'],
    ]
    for (const [from, to, text] of cases) {
      notices = []
      expect(await store.moveScoreAndLane(from, to)).toBe(false)
      expect(notices).toEqual([{ text, notificationType: 'error' }])
    }
    answers.GetEvent = () => ({ eCd: 'OTHER', eventName: '', config: {} })
    known(info(3))
    await settle()
    notices = []
    expect(await store.moveScoreAndLane(1, 3)).toBe(false)
    expect(notices).toEqual([{ text: '種目情報が不正です', notificationType: 'error' }])
    expect(called('MoveLaneOfRelay')).toEqual([])
  })

  it('moves a lane and its relay in one call and tells whether the destination holds every moved shot', async () => {
    const cases: [number, { text: string; notificationType: string }, boolean][] = [
      [2, { text: '射座移動処理を実行しました', notificationType: 'success' }, true],
      [
        1,
        {
          text: '移動先の標的が保持しているショットは移動した2発のうち1発です 移動先の標的を確認してください',
          notificationType: 'error',
        },
        false,
      ],
      [-1, { text: '移動先の標的へ射座移動のコマンドを送信できませんでした', notificationType: 'error' }, false],
    ]
    const { store } = await ready()
    known(info(1, { relay: '2' }))
    known(info(3))
    await settle()
    for (const [held, notice, moved] of cases) {
      calls = []
      notices = []
      answers.MoveLaneOfRelay = () => held
      expect(await store.moveScoreAndLane(1, 3)).toBe(moved)
      expect(called('MoveLaneOfRelay')).toEqual([
        [
          3,
          'A',
          101,
          'Name',
          'JPN',
          '2',
          { eCd: 'AP60M', eventName: '', config: {} },
          [shot(1, '1-a'), shot(1, '1-b')],
        ],
      ])
      expect(notices).toEqual([notice])
    }
  })

  it('leaves manual prints to the recorder and shows its queue of unwritten shots', async () => {
    answers.GetRangeState = () => ({
      seq: 1,
      brokerStatus: 'CONNECTED',
      lanes: [],
      shotStore: { pending: 4, error: '' },
    })
    const { store } = await ready()
    expect(store.shotStore).toEqual({ pending: 4, error: '' })
    answers.GetShotStoreStatus = () => ({ pending: 7, error: 'disk full' })
    await store.refreshShotStore()
    expect(store.shotStore).toEqual({ pending: 7, error: 'disk full' })

    calls = []
    await store.printScoreReport(2)
    await store.printShotLogReport(3)
    // The recorder checks, prints, tells and stores; the page asks no lane and prints nothing itself.
    expect(calls.map((c) => [c.type, c.method, c.args])).toEqual([
      ['RecorderApi', 'PrintScoreReport', [2]],
      ['RecorderApi', 'PrintShotLogReport', [3]],
    ])
  })
})
