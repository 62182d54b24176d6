// The workspace's app-wide state. For now: whether an AI key is configured, as the settings
// panel shows it.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { readAiStatus, type AiStatus } from '../onboarding/ai_service';
import { platform } from '../platform/index';
import type { Platform } from '../platform/platform';

export const useShellStore = defineStore('shell', () => {
  const aiStatus = ref<AiStatus | null>(null);

  /** Reads the AI status again; a failed read keeps the old value. */
  async function hydrateAiStatus(from: Platform = platform): Promise<void> {
    try {
      aiStatus.value = await readAiStatus(from);
    } catch {
      // keep what was known
    }
  }

  return { aiStatus, hydrateAiStatus };
});
