// Build settings every program's front end shares, so the three bundles are served the same way by the
// bridge: absolute /assets/ paths (the bridge falls back to index.html for router paths) and no source maps
// (they would only grow the program).
/// <reference types="vitest/config" />
import vue from '@vitejs/plugin-vue'
import type { UserConfig } from 'vite'

// During `npm run dev` a running program can stand behind the dev server: set VOLARA_DEV_BACKEND to its
// base URL (http://127.0.0.1:<port>) and open the dev page with ?token=<its token>.
function devProxy(): UserConfig['server'] {
  const backend = process.env.VOLARA_DEV_BACKEND
  if (!backend) return { host: '127.0.0.1' }
  // The program admits only its own loopback origin, so requests passed on carry the program's origin.
  const origin = new URL(backend).origin
  const target = {
    target: backend,
    changeOrigin: true,
    configure: (proxy: {
      on(event: 'proxyReq', cb: (req: { setHeader(k: string, v: string): void }) => void): void
    }) => {
      proxy.on('proxyReq', (req) => req.setHeader('origin', origin))
    },
  }
  return {
    host: '127.0.0.1',
    proxy: { '/call': target, '/events': target, '/emit': target, '/dialog': target },
  }
}

export function volaraViteConfig(): UserConfig {
  return {
    base: '/',
    plugins: [vue()],
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      sourcemap: false,
      reportCompressedSize: false,
      chunkSizeWarningLimit: 4096,
    },
    server: devProxy(),
    // Unit tests of a program's stores and screens sit next to them and run in a simulated DOM.
    test: {
      environment: 'happy-dom',
      include: ['src/**/*.test.ts'],
    },
  }
}
