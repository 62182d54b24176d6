// One busy flag for a screen's actions: while an action runs, the others (and repeated
// clicks on the same one) are ignored, and the buttons read the flag to disable themselves.

import { ref, type Ref } from 'vue';

export interface Busy<K extends string> {
  /** The running action, or null. */
  readonly running: Ref<K | null>;
  /** Runs `action` unless one is running; answers whether it ran. */
  run(kind: K, action: () => Promise<void>): Promise<boolean>;
}

export function useBusy<K extends string>(): Busy<K> {
  const running = ref<K | null>(null) as Ref<K | null>;
  async function run(kind: K, action: () => Promise<void>): Promise<boolean> {
    if (running.value !== null) return false;
    running.value = kind;
    try {
      await action();
    } finally {
      running.value = null;
    }
    return true;
  }
  return { running, run };
}
