// The program's events, typed by the map the program writes beside its bound methods (--print-bindings-ts):
// a handler that expects another payload than the program sends does not compile.
import { typedEvents } from '@volara/common'
import type { Events } from './bindings'

export const { EventsOn, EventsOnce, EventsOnMultiple } = typedEvents<Events>()
