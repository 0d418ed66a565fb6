// The match shots of one lane, for a tile that marks their mean point of impact. The view hears only each
// lane's latest shot, so the list is asked for once and then grown shot by shot; whenever the lane's own
// count of match shots disagrees with it (a shot disabled, a log restored, a reset) it is asked for again.
import { computed, ref, watch, type Ref } from 'vue'
import { computeGroup, goApi, matchShots, type ConfirmedShot, type TargetInfo } from '@volara/common'
import type { Go } from '../bindings'

export function useLaneGroup(
  tNum: () => number,
  enabled: Ref<boolean>,
  info: Ref<TargetInfo | undefined>,
  latest: Ref<ConfirmedShot | undefined>,
) {
  const shots = ref<ConfirmedShot[]>([])
  let asking = false

  async function fetch(): Promise<void> {
    if (asking) return
    asking = true
    try {
      shots.value = (await goApi<Go>().mqtt.MqttApi.GetShotList(tNum())) ?? []
    } catch {
      // The tile goes without a mark until the next try.
    } finally {
      asking = false
    }
  }

  watch(latest, (s) => {
    if (!enabled.value || !s || s.tNum !== tNum()) return
    const i = shots.value.findIndex((x) => x.sId === s.sId)
    shots.value = i < 0 ? [...shots.value, s] : shots.value.map((x, j) => (j === i ? s : x))
  })

  watch(
    () => [enabled.value, info.value?.mShots, info.value?.allShots] as const,
    ([on, mShots]) => {
      if (!on || mShots === undefined) return
      if (matchShots(shots.value).length !== mShots) void fetch()
    },
    { immediate: true },
  )

  const group = computed(() => (enabled.value ? computeGroup(matchShots(shots.value)) : null))
  return { group }
}
