// The lane's bound methods, typed by the declarations the program writes (--print-bindings-ts).
import { goApi } from '@volara/common'
import type { Go } from './bindings'

export function go(): Go {
  return goApi<Go>()
}
