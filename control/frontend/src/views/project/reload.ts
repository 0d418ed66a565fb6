// Loading of the project pages: once when a page appears and again whenever another project file is opened
// while it is on screen. Only the answers of the newest load are kept, so a slow read of the previous file
// cannot overwrite the new one.
import { onBeforeUnmount, onMounted } from 'vue'
import { OPEN_PROJECT_NOTICE } from '../../stores/project'

export function useProjectLoad(
  load: (isCurrent: () => boolean) => Promise<void>,
  onNotice = true,
): () => Promise<void> {
  let generation = 0
  const run = async (): Promise<void> => {
    const mine = ++generation
    await load(() => mine === generation)
  }
  const onOpened = (): void => void run()
  onMounted(() => {
    void run()
    if (onNotice) window.addEventListener(OPEN_PROJECT_NOTICE, onOpened)
  })
  onBeforeUnmount(() => window.removeEventListener(OPEN_PROJECT_NOTICE, onOpened))
  return run
}
