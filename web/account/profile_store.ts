// Who the workspace serves and which AI service works for them, as the set-up recorded it:
// read when a screen needs them, kept when a later read fails.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { readAiStatus, type AiStatus } from '../ai/ai_service';
import { readIdentitySummary } from '../onboarding/identity_summary';
import { onboardingModel } from '../onboarding/onboarding_store';
import { platform } from '../platform/index';
import type { Platform } from '../platform/platform';

export interface IdentityFields {
  name: string;
  role: string;
  org: string;
  email: string;
}

export const useProfileStore = defineStore('profile', () => {
  const aiStatus = ref<AiStatus | null>(null);
  const identity = ref<IdentityFields | null>(null);

  /** Reads the AI status again; a failed read keeps the old value. */
  async function hydrateAiStatus(from: Platform = platform): Promise<void> {
    try {
      aiStatus.value = await readAiStatus(from);
    } catch {
      // keep what was known
    }
  }

  /** Who the workspace serves, as the set-up recorded it; unreadable counts as unknown. */
  async function hydrateIdentity(): Promise<void> {
    let summary: Record<string, unknown> = {};
    try {
      summary = { ...(await readIdentitySummary(onboardingModel())) };
    } catch {
      // an empty summary
    }
    const text = (value: unknown) => (typeof value === 'string' ? value : '');
    identity.value = { name: text(summary.user_name), role: text(summary.user_role), org: text(summary.org), email: text(summary.email) };
  }

  return { aiStatus, identity, hydrateAiStatus, hydrateIdentity };
});
