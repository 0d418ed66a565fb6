// The data grid of the start list and the shot log. Only the free (community) features are registered.
import { AllCommunityModule, ModuleRegistry } from 'ag-grid-community'

let registered = false

export function registerGrid(): void {
  if (registered) return
  ModuleRegistry.registerModules([AllCommunityModule])
  registered = true
}
