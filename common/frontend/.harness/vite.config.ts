import vue from '@vitejs/plugin-vue'
export default { root: '/work/main/common/frontend/.harness', plugins: [vue()], build: { outDir: '/tmp/harness-dist', emptyOutDir: true }, base: './' }
