// The UI kit shared by the lane, control and view front ends.
export * from './types'
export * from './app'
export {
  Bridge,
  EventsEmit,
  EventsReady,
  EventsOff,
  EventsOn,
  EventsOnce,
  EventsOnMultiple,
  installRuntime,
  goApi,
  typedEvents,
  setFullscreen,
  runtime,
  useBridge,
  createGoProxy,
  REPLACED_EVENT,
  DIALOG_EVENT,
  MESSAGE_EVENT,
} from './bridge/runtime'
export type {
  BridgeOptions,
  EventCallback,
  EventSourceLike,
  FsListing,
  GoNamespace,
  BoundMethod,
  PageRuntime,
  TypedEvents,
} from './bridge/runtime'
export { BridgeError } from './bridge/protocol'
export { useBridgeStore } from './bridge/bridge_store'
export type { DialogRequest, FileFilter, MessageRequest, PathDialogRequest } from './bridge/bridge_store'
export * from './notify/notifications'
export * from './face/faces'
export * from './face/trace'
export * from './face/animated_view_box'
export * from './score/score'
export * from './stats/shot_stats'
export * from './clock/clock'
export * from './clock/reported'
export * from './targets/target_numbers'
export * from './targets/staleness'
export * from './fields/fields'
export * from './final/board'
export { default as TargetFace } from './face/TargetFace.vue'
export { default as MpiMarker } from './face/MpiMarker.vue'
export { default as ClockDisplay } from './clock/ClockDisplay.vue'
export { default as FinalBoardTable } from './final/FinalBoard.vue'
export { default as MessageDialog } from './dialogs/MessageDialog.vue'
export { default as ModalDialog } from './dialogs/ModalDialog.vue'
export { default as PathChooser } from './dialogs/PathChooser.vue'
export { default as Icon } from './icons/Icon.vue'
export { ICONS, type IconName } from './icons/icons'
export { default as SelectField } from './fields/SelectField.vue'
export { default as TextField } from './fields/TextField.vue'
export { default as TitleBar } from './frame/TitleBar.vue'
export { default as AppFrame } from './frame/AppFrame.vue'
export { default as NotificationList } from './notify/NotificationList.vue'
export { default as AboutPanel } from './about/AboutPanel.vue'
export * from './about/about'
