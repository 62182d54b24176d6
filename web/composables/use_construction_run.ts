// The construction run behind the build screen. One run per page: the state lives in a store,
// so showing the screen again while a run goes on joins it instead of starting another, and a
// run left going after "Back" keeps going without a screen. The screen words and announces
// what it shows; nothing here speaks on another screen's behalf.

import { defineStore } from 'pinia';
import { computed, onMounted, ref } from 'vue';
import { CONSTRUCT_DEFAULTS, type ConstructionEvent } from '../onboarding/construction/construct';
import type { RunConstructionOptions } from '../onboarding/construction/run_construction';
import type { ConstructionRecord } from '../onboarding/construction/plan';
import { runConstruction } from '../onboarding/construction/run_construction';

/** Who the mailbox belongs to, as the set-up recorded it. */
export interface RunOwner {
  name?: string | undefined;
  email?: string | undefined;
}

export type ResultEvent = Extract<ConstructionEvent, { kind: 'result' }>;

/** Why a finished run shows a notice: recognition had no AI service, or found little. */
export type ConstructionNotice = 'needs-ai' | 'little-found' | null;

// The bar: reading fills it to 40 %, the recognition watch (about 30 polls) towards 95 %.
const READING_SHARE = 32;
const WATCH_POLLS = CONSTRUCT_DEFAULTS.minElapsedMs / CONSTRUCT_DEFAULTS.pollMs;

export const useConstructionRunStore = defineStore('construction-run', () => {
  const result = ref<ResultEvent | null>(null);
  const progress = ref(8);
  const running = ref(false);
  const failed = ref(false);
  /** The failure's own text (shown beside the step that failed), or empty. */
  const failure = ref('');
  const stage = ref<'reading' | 'recognizing' | null>(null);
  const emailsRead = ref(0);
  const records = ref(0);
  const entityTypes = ref(0);
  let polls = 0;
  let current: Promise<void> | null = null;

  const record = computed<ConstructionRecord | null>(() => result.value?.result ?? null);
  const notice = computed<ConstructionNotice>(() => {
    if (result.value === null) return null;
    if (result.value.recognition === 'unavailable') return 'needs-ai';
    return result.value.gateMet ? null : 'little-found';
  });

  function fail(text: string): void {
    failed.value = true;
    failure.value = text;
  }

  function onEvent(event: ConstructionEvent): void {
    switch (event.kind) {
      case 'connected':
        break;
      case 'progress':
        stage.value = event.stage;
        emailsRead.value = event.emailsRead;
        records.value = event.records;
        entityTypes.value = event.entityTypes;
        if (event.stage === 'reading') {
          progress.value = Math.max(progress.value, 8 + (READING_SHARE * Math.min(event.emailsRead, 8)) / 8);
        } else {
          polls += 1;
          progress.value = Math.max(progress.value, Math.min(95, 40 + (55 * polls) / WATCH_POLLS));
        }
        break;
      case 'result':
        result.value = event;
        failed.value = false;
        progress.value = 100;
        break;
      case 'error':
        fail(event.error);
        break;
    }
  }

  async function execute(owner: () => Promise<RunOwner>, fallbackFailure: string): Promise<void> {
    running.value = true;
    failed.value = false;
    failure.value = '';
    stage.value = null;
    polls = 0;
    let ended = false;
    try {
      const { name, email } = await owner();
      const options: RunConstructionOptions = {};
      if (name !== undefined) options.userName = name;
      if (email !== undefined && email !== '') options.owner = name === undefined ? { email } : { email, name };
      await runConstruction((event) => {
        if (event.kind === 'result' || event.kind === 'error') ended = true;
        onEvent(event);
      }, options);
      if (!ended) fail(fallbackFailure);
    } catch (error) {
      fail(error instanceof Error ? error.message : String(error));
    } finally {
      running.value = false;
    }
  }

  /** Starts a run, or joins the one going; a finished run is not started again. */
  function start(owner: () => Promise<RunOwner>, fallbackFailure: string): Promise<void> {
    if (current !== null) return current;
    if (result.value !== null) return Promise.resolve();
    current = execute(owner, fallbackFailure).finally(() => (current = null));
    return current;
  }

  /** Runs again after a failure (or joins the run going). */
  function retry(owner: () => Promise<RunOwner>, fallbackFailure: string): Promise<void> {
    if (current !== null) return current;
    result.value = null;
    return start(owner, fallbackFailure);
  }

  return { result, record, notice, progress, running, failed, failure, stage, emailsRead, records, entityTypes, start, retry };
});

/** The page's construction run; the screen that uses it starts (or joins) it when shown. */
export function useConstructionRun(owner: () => Promise<RunOwner>, fallbackFailure: string) {
  const run = useConstructionRunStore();
  onMounted(() => void run.start(owner, fallbackFailure));
  return { run, retry: () => run.retry(owner, fallbackFailure) };
}
