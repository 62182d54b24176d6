// The text of an alert region (role "alert"). A screen reader speaks an alert when its text
// changes, so the same failure twice would be heard once: each text is put in after the
// region has rendered empty.

import { nextTick, ref, type Ref } from 'vue';

export interface AlertText {
  readonly text: Ref<string>;
  /** Empties the region, then shows `message` once that has rendered. */
  show(message: string): Promise<void>;
  clear(): void;
}

export function useAlertText(): AlertText {
  const text = ref('');
  let shown = 0;
  async function show(message: string): Promise<void> {
    const mine = ++shown;
    text.value = '';
    await nextTick();
    if (mine === shown) text.value = message; // a later message wins
  }
  function clear(): void {
    shown += 1;
    text.value = '';
  }
  return { text, show, clear };
}
