// Runs the sample mailbox's second batch in the demo build: scheduled when the workspace first
// opens on the sample, read at its moment (at once when a restart finds it overdue), with its
// progress for a quiet status line. One run per page; nothing for any other source or build.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { deployment } from '../deployment';
import { SAMPLE_MAILBOX_SOURCE } from '../briefing/briefing_preferences';
import { onboardingModel } from '../onboarding/onboarding_store';
import { platform } from '../platform/index';
import { runtimeClient } from '../runtime/runtime_client';
import { useRuntimeStore } from '../runtime/runtime_store';
import type { DeliveryProgress } from './sample_new_mail';

export type NewMailStatus = 'idle' | 'waiting' | 'reading' | 'read' | 'failed';

export const useSampleNewMailStore = defineStore('sample-new-mail', () => {
  const status = ref<NewMailStatus>('idle');
  const progress = ref<DeliveryProgress>({ read: 0, total: 0 });
  const failure = ref('');
  let started = false;

  async function run(now: () => number = Date.now, wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms))): Promise<void> {
    if (deployment.flavour !== 'demo') return;
    const source = await onboardingModel()
      .mailSource()
      .catch(() => null);
    if (source !== SAMPLE_MAILBOX_SOURCE) return;
    // Loaded only here: the sample's generator has no place in every workspace start.
    const [{ deliverSampleNewMail, dueMoment }, { sampleMailbox }, { CONSTRUCT_DEFAULTS }] = await Promise.all([
      import('./sample_new_mail'),
      import('../onboarding/sources/sample_mailbox'),
      import('../onboarding/construction/construct'),
    ]);
    const due = await dueMoment(platform.store, now());
    if (due === 'done') return;
    status.value = 'waiting';
    await wait(Math.max(0, due - now()));
    status.value = 'reading';
    try {
      // Set-up read the first messages; the rest arrive now.
      const rest = sampleMailbox().slice(CONSTRUCT_DEFAULTS.maxEmails);
      await deliverSampleNewMail(runtimeClient(), platform.store, SAMPLE_MAILBOX_SOURCE, rest, (p) => (progress.value = p));
      status.value = 'read';
      await useRuntimeStore().hydrateQz();
    } catch (error) {
      failure.value = error instanceof Error ? error.message : String(error);
      status.value = 'failed';
    }
  }

  /** Schedules the batch once per page (in the demo build, on the sample mailbox). */
  function start(): void {
    if (started) return;
    started = true;
    void run();
  }

  return { status, progress, failure, start, run };
});
