// Keeps the runtime's briefing preferences in step with the identity step's answers: told once
// the runtime is ready (again after it comes back), and again whenever the answers change.
// Each time the stored answers are read afresh; the runtime is asked only when they differ
// from what it last took, and its view is read again after it takes them (the list changes).

import { defineStore } from 'pinia';
import { onboardingModel } from '../onboarding/onboarding_store';
import { runtimeClient } from '../runtime/runtime_client';
import { useRuntimeStore } from '../runtime/runtime_store';
import { briefingPreferences, sendBriefingPreferences, type BriefingPreferences } from './briefing_preferences';

export const useBriefingSyncStore = defineStore('briefing-sync', () => {
  /** What the running runtime last took, as JSON; null until it took something. */
  let taken: string | null = null;
  /** Set when the running runtime's catalogue lacks the action: it is not asked again. */
  let notOffered = false;
  let queue: Promise<void> = Promise.resolve();

  async function storedPreferences(): Promise<BriefingPreferences> {
    const model = onboardingModel();
    const [identity, source] = await Promise.all([model.getStepData('identity').catch(() => null), model.mailSource().catch(() => null)]);
    return briefingPreferences(identity, source);
  }

  async function tell(): Promise<void> {
    if (notOffered) return;
    const preferences = await storedPreferences();
    const wanted = JSON.stringify(preferences);
    if (wanted === taken) return;
    const outcome = await sendBriefingPreferences(runtimeClient(), preferences);
    if (outcome === 'not-offered') notOffered = true;
    if (outcome !== 'taken') return;
    taken = wanted;
    const runtime = useRuntimeStore();
    if (runtime.qzView !== null) await runtime.hydrateQz();
  }

  /** Tells the runtime the stored preferences unless it already has them; one call at a time. */
  function sync(): Promise<void> {
    queue = queue.then(tell, tell);
    return queue;
  }

  /** The runtime went away: the one that comes back is told afresh. */
  function forget(): void {
    taken = null;
    notOffered = false;
  }

  return { sync, forget };
});
