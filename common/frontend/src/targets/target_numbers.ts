// Target-number lists as the range officer types them: numbers and inclusive ranges "a-b" separated by
// spaces, for example "1-3 5 7-9". The same rule as the view program's back end, so a list the settings
// screen accepts is the list the program follows.

export const MIN_TARGET_NUMBER = 1
export const MAX_TARGET_NUMBER = 999

const ALLOWED = /^[\d\-\s]*$/
const NUMBER = /^\d+$/

function readNumber(piece: string): number | undefined {
  return NUMBER.test(piece) ? Number(piece) : undefined
}

function inRange(n: number): boolean {
  return n >= MIN_TARGET_NUMBER && n <= MAX_TARGET_NUMBER
}

// Returns the numbers in order of first appearance, each once; any fault makes the whole text invalid and the
// result empty. A range whose end lies past the limit is refused before anything is enumerated.
export function parseTargetNumbers(text: string | undefined | null): number[] {
  if (!text || !ALLOWED.test(text)) return []
  const seen = new Set<number>()
  // Split at single spaces only, as the program does: a tab or line break (or an ideographic space) left at
  // either end stays in its piece and makes it unreadable, rather than being trimmed here and refused there.
  for (const piece of text.split(' ')) {
    if (piece === '') continue
    if (!piece.includes('-')) {
      const n = readNumber(piece)
      if (n === undefined || !inRange(n)) return []
      seen.add(n)
      continue
    }
    const [first, second] = piece.split('-')
    if (first === '' || second === '') return []
    const a = readNumber(first)
    const b = readNumber(second)
    if (a === undefined || b === undefined) return []
    if (a > b) continue
    if (!inRange(a) || !inRange(b)) return []
    for (let n = a; n <= b; n++) seen.add(n)
  }
  return [...seen]
}

// The text is acceptable when it yields at least one target.
export function isValidTargetNumberList(text: string | undefined | null): boolean {
  return parseTargetNumbers(text).length > 0
}
