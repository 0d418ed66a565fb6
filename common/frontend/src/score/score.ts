// How scores and shot numbers read on every screen. Scores are hundredths of a ring: under "RING" whole rings,
// under any other accuracy (and where no accuracy is known) one decimal.

export function isRing(acc: string | undefined | null): boolean {
  return acc === 'RING'
}

// One decimal is rounded the way the printed reports round it (the score as a 32-bit float, ties to even), so
// a screen and the paper never disagree: 1045 reads 10.4, 1055 reads 10.6, 1025 reads 10.2.
export function scoreText(score: number | undefined | null, acc?: string | null): string {
  const value = Number.isFinite(score) ? (score as number) : 0
  if (isRing(acc)) return String(Math.trunc(value / 100))
  const tenths = Math.fround(value / 100) * 10 // exact: a float32 times ten fits a double
  let n = Math.floor(tenths)
  const rest = tenths - n
  if (rest > 0.5 || (rest === 0.5 && n % 2 !== 0)) n += 1
  const negative = n < 0
  const abs = Math.abs(n)
  return `${negative ? '-' : ''}${Math.trunc(abs / 10)}.${abs % 10}`
}

// Inner tens are a ring-scoring notion; under decimal scoring the mark and the counts are left out.
export function innerTenMark(innerTen: boolean | undefined, acc?: string | null): string {
  return innerTen && isRing(acc) ? 'x' : ''
}

export function innerTenCountText(count: number | undefined | null, acc?: string | null): string {
  return isRing(acc) ? `(${count ?? 0}x)` : ''
}

export interface ShotNumberParts {
  sighting: boolean
  // "SS" for a sighting shot, shown smaller in front of the number.
  prefix: string
  number: string
}

interface NumberedShot {
  mode: string
  mShotNum: number
  sShotNum: number
}

export function shotNumberParts(shot: NumberedShot, missing = '-'): ShotNumberParts {
  const sighting = shot.mode === 'S'
  const n = sighting ? shot.sShotNum : shot.mShotNum
  return { sighting, prefix: sighting ? 'SS' : '', number: n > 0 ? String(n) : missing }
}

export function shotNumberText(shot: NumberedShot, missing = '-'): string {
  const p = shotNumberParts(shot, missing)
  return p.sighting ? `${p.prefix} ${p.number}` : p.number
}
