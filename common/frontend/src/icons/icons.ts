// The UI kit's icons, drawn as SVG paths on a 24-unit grid, so they look the same on every computer: an
// emoji needs a font that a range computer often lacks, and shows as an empty box without it.
export const ICONS = {
  folder:
    'M3 5.5A1.5 1.5 0 0 1 4.5 4h5l2 2.5h8A1.5 1.5 0 0 1 21 8v10.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z',
  file: 'M6 2.5h8l5 5v13a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-17a1 1 0 0 1 1-1zM13.5 3v5h5',
  database:
    'M4 6c0-1.9 3.6-3.5 8-3.5s8 1.6 8 3.5v12c0 1.9-3.6 3.5-8 3.5s-8-1.6-8-3.5zM4 6c0 1.9 3.6 3.5 8 3.5s8-1.6 8-3.5M4 12c0 1.9 3.6 3.5 8 3.5s8-1.6 8-3.5',
} as const

export type IconName = keyof typeof ICONS
