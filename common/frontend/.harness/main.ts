import '../src/style.css'
import { createApp, h, ref } from 'vue'
import { createPinia } from 'pinia'
import { AppFrame, TargetFace, TitleBar, MessageDialog, SelectField, TextField, useNotificationStore, scoreText } from '../src/index'
const pinia = createPinia()
const trace = Array.from({ length: 60 }, (_, i) => `${Math.round(800 * Math.cos(i / 6))},${Math.round(600 * Math.sin(i / 5))} `).join('')
const App = {
  setup() {
    const n = useNotificationStore()
    n.push({ text: 'ブローカー接続設定が十分ではありません', notificationType: 'error' })
    n.push({ text: '注意してください', notificationType: 'warn' })
    n.push({ text: '印刷ジョブを送信しました', notificationType: 'success' })
    const show = ref(true)
    const v = ref<string | undefined>(undefined)
    return () => h(AppFrame, null, () => [
      h(TitleBar, { title: 'Lane' }, () => h('span', null, scoreText(1045, 'DECIMAL'))),
      h('div', { style: 'display:flex;gap:8px;height:300px;padding:8px' }, [
        h('div', { style: 'width:300px' }, h(TargetFace, { targetType: 'BP', recentShots: [{ x: 1000, y: 500 }, { x: -300, y: -2000 }], latestShot: { x: 200, y: 300 }, showTrace: true, traceBefore: trace, traceAfter: '0,0 100,-100 300,-50 ', traceTail: { x: 300, y: -50 } })),
        h('div', { style: 'width:300px' }, h(TargetFace, { targetType: 'Rifle_10m', zoomLevel: 0, latestShot: { x: 0, y: 0, disabled: true } })),
        h('div', { style: 'width:300px' }, h(TargetFace, { targetType: 'BR', latestShot: { x: 400, y: -300 } })),
      ]),
      h('div', { style: 'width:300px;padding:8px' }, [h(SelectField, { label: '種目', entries: ['', 'E01', 'E02'] }), h(TextField, { label: '追加する標的番号', placeholder: '1-999を指定可能', modelValue: v.value, 'onUpdate:modelValue': (x: any) => (v.value = x), buttonText: '追加' })]),
      h(MessageDialog, { show: show.value, title: 'アプリケーションの終了', message: 'アプリケーションを終了してもよろしいですか?', primaryText: 'はい', secondaryText: 'いいえ', badges: true }),
    ])
  },
}
createApp(App).use(pinia).mount('#app')
