/// <reference types="vite/client" />
// Every front end's tsconfig includes this file: the workspaces share one set of these declarations.
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
