import { defineConfig } from 'vite'
import { volaraViteConfig } from '../../common/frontend/vite.shared.ts'

export default defineConfig(volaraViteConfig())
