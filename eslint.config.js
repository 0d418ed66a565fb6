// The front ends' lint: the recommended rules of ESLint, typescript-eslint and eslint-plugin-vue, without the
// layout rules (prettier owns the layout). `make lint` runs it over every workspace, e2e/ and tools/.
import js from '@eslint/js'
import { defineConfig } from 'eslint/config'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default defineConfig(
  { ignores: ['**/node_modules/', '**/dist/', 'build/', 'build-test/', 'test-results/', '**/bindings.d.ts'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  { files: ['**/*.vue'], languageOptions: { parserOptions: { parser: tseslint.parser } } },
  // The same files hold page code and Node code (tests, Vite configs, tools), and TypeScript checks the names.
  { languageOptions: { globals: { ...globals.browser, ...globals.node } } },
  // The UI kit's Icon keeps its one-word name: no HTML element is called that.
  { rules: { 'vue/multi-word-component-names': ['error', { ignores: ['Icon'] }] } },
  prettier,
)
