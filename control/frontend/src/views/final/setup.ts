// The finalists the range officer puts on the final's lanes, as edited on the final screen.

export interface FinalistDraft {
  tNum: number | null
  startNum: number | null
  shooterName: string
  shooterNation: string
}

export interface StartRow {
  relay: string
  tNum: number
  startNum: number
  eCd: string
  shooterName: string
  shooterNation: string
}

export function emptyDrafts(count: number): FinalistDraft[] {
  return Array.from({ length: count }, () => ({ tNum: null, startNum: null, shooterName: '', shooterNation: '' }))
}

// The start list's rows of one relay, in lane order, fill the finalists' lines (the start list of a final
// is its draw: shooters by lane).
export function draftsFromStartList(rows: StartRow[] | null, relay: string, count: number): FinalistDraft[] {
  const picked = (rows ?? [])
    .filter((r) => r.relay === relay)
    .sort((a, b) => a.tNum - b.tNum)
    .slice(0, count)
    .map((r) => ({ tNum: r.tNum, startNum: r.startNum, shooterName: r.shooterName, shooterNation: r.shooterNation }))
  return [...picked, ...emptyDrafts(count - picked.length)]
}

export interface QualifiedRow {
  rank: number
  tied: boolean
  tNum: number
  startNum: number
  shooterName: string
  shooterNation: string
}

// The best `count` of a qualification's live ranking fill the lines in rank order. A lane already typed on
// a line stays (the final's lanes are the range's to choose); an empty one takes the shooter's qualification
// lane. The warning names a tie at the last place that goes to the final, which the rules cannot decide here.
export function draftsFromRanking(
  rows: QualifiedRow[] | null,
  drafts: FinalistDraft[],
  count: number,
): { drafts: FinalistDraft[]; warning: string } {
  const ranked = (rows ?? []).filter((r) => r.rank > 0)
  const picked = ranked.slice(0, count)
  const next = ranked[count]
  const last = picked[picked.length - 1]
  const warning =
    last !== undefined && next !== undefined && next.rank === last.rank
      ? `予選${last.rank}位が同順位です 決勝進出者を確認してください`
      : ''
  const lines = [...drafts, ...emptyDrafts(Math.max(0, count - drafts.length))].slice(0, count)
  return {
    drafts: lines.map((d, i) => {
      const r = picked[i]
      if (r === undefined) return { ...d, startNum: null, shooterName: '', shooterNation: '' }
      const typed = d.tNum !== null && String(d.tNum) !== ''
      return {
        tNum: typed ? d.tNum : r.tNum,
        startNum: r.startNum,
        shooterName: r.shooterName,
        shooterNation: r.shooterNation,
      }
    }),
    warning,
  }
}

// Lines without a lane are left out; what remains must be lanes 1 to 999, each once, at least two.
export function checkFinalists(drafts: FinalistDraft[], max: number): string {
  const used = drafts.filter((d) => d.tNum !== null && String(d.tNum) !== '')
  const lanes = new Set<number>()
  for (const d of used) {
    const t = Number(d.tNum)
    if (!Number.isInteger(t) || t < 1 || t > 999) return '射座番号は1から999で入力してください'
    if (lanes.has(t)) return `射座${t}が重複しています`
    lanes.add(t)
  }
  if (used.length < 2) return '決勝進出者を2名以上入力してください'
  if (used.length > max) return `決勝進出者はこの形式では${max}名までです`
  return ''
}

export function finalistsOf(drafts: FinalistDraft[]): {
  tNum: number
  startNum: number
  shooterName: string
  shooterNation: string
}[] {
  return drafts
    .filter((d) => d.tNum !== null && String(d.tNum) !== '')
    .map((d) => ({
      tNum: Number(d.tNum),
      startNum: Number(d.startNum ?? 0) || 0,
      shooterName: d.shooterName,
      shooterNation: d.shooterNation,
    }))
}
