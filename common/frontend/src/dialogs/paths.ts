// Helpers of the in-page path chooser that a headless program shows instead of a native file dialog.
import type { FileFilter } from '../bridge/bridge_store'

export interface DirEntry {
  name: string
  dir: boolean
}

function separatorOf(path: string): string {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/'
}

export function joinPath(folder: string, name: string): string {
  if (folder === '') return name
  const sep = separatorOf(folder)
  return folder.endsWith(sep) ? folder + name : folder + sep + name
}

function globToRegExp(glob: string): RegExp {
  const body = glob
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.')
  return new RegExp(`^${body}$`, 'i')
}

// A filter's pattern lists globs separated by ";" ("*.voctl;*.csv").
export function matchesFilter(name: string, filter: FileFilter | undefined): boolean {
  if (!filter) return true
  const globs = filter.pattern
    .split(';')
    .map((g) => g.trim())
    .filter((g) => g !== '')
  return globs.length === 0 || globs.some((g) => globToRegExp(g).test(name))
}

// Folders first, then files, each sorted by name; a folder chooser shows no files, and hidden entries
// (starting with a dot) stay out of the way.
export function visibleEntries(
  entries: readonly DirEntry[] | null | undefined,
  kind: string,
  filter?: FileFilter,
): DirEntry[] {
  const list = (entries ?? []).filter((e) => !e.name.startsWith('.'))
  const byName = (a: DirEntry, b: DirEntry) => a.name.localeCompare(b.name)
  const dirs = list.filter((e) => e.dir).sort(byName)
  const files = kind === 'folder' ? [] : list.filter((e) => !e.dir && matchesFilter(e.name, filter)).sort(byName)
  return [...dirs, ...files]
}

// A file name typed into the save chooser must stay in the shown folder.
export function isPlainFileName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name)
}
