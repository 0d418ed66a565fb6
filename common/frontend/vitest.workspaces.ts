// One Vitest run over every workspace (npm run test:unit at the root), instead of one process per workspace.
import { defineConfig } from 'vitest/config'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../..', import.meta.url))

export default defineConfig({
  test: {
    root,
    passWithNoTests: true,
    projects: [
      'common/frontend/vitest.config.ts',
      'lane/frontend',
      'control/frontend',
      'view/frontend',
      'results/frontend',
    ],
  },
})
