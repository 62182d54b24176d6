// The runtime's state as the workspace sees it: its view, its operation catalogue and whether
// it is still starting; with the actions the screens run against it.

import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { platform } from '../platform/index';
import type { Platform } from '../platform/platform';
import { catalogueFrom, type ActionCatalogue } from './action_catalogue';
import { QzTransportError, RUNTIME_NOT_STARTED } from './qz_transport_error';
import { runtimeClient, type ActAnswer, type RuntimeView } from './runtime_client';

export { catalogueFrom, type ActionCatalogue, type Operation } from './action_catalogue';

export type ConflictKind = 'uphold' | 'supersede' | 'complete';

/** `error` is the runtime's own text, or empty when it gave none (the screen words it). */
export interface ConflictOutcome {
  status: 'ok' | 'pending-correction' | 'error';
  error: string;
}

export const TRANSPORT_TEXTS = {
  starting: 'The knowledge layer is starting…',
  unreachable: 'Couldn’t reach the knowledge layer.',
  unavailable: 'The knowledge layer is unavailable.',
} as const;

function transportText(status: number): string {
  if (status === 503) return TRANSPORT_TEXTS.starting;
  if (status === 0) return TRANSPORT_TEXTS.unreachable;
  return TRANSPORT_TEXTS.unavailable;
}

const errorText = (answer: ActAnswer): string => (typeof answer.error === 'string' ? answer.error : '');

/**
 * How the runtime answered the last read of its view: not yet read ("loading"), read
 * ("ready"), still starting, not running at all ("down": never started, or stopped), or
 * failing in any other way ("unreachable").
 */
export type RuntimeStatus = 'loading' | 'ready' | 'starting' | 'down' | 'unreachable';

/** While the runtime starts, its view is read again after these waits; then it counts as down. */
export const RECHECK_DELAYS_MS = [1_000, 2_000, 4_000, 8_000, 15_000, 15_000, 15_000, 15_000, 15_000] as const;

function statusOf(failure: unknown): RuntimeStatus | null {
  if (!(failure instanceof QzTransportError)) return null;
  if (failure.status !== 503) return 'unreachable';
  return failure.message === RUNTIME_NOT_STARTED ? 'down' : 'starting';
}

export const useRuntimeStore = defineStore('runtime', () => {
  // The view is only ever replaced whole, and may hold tens of thousands of records: it is
  // kept as it arrived, without making every record reactive.
  const qzView = shallowRef<RuntimeView | null>(null);
  const qzActions = ref<ActionCatalogue | null>(null);
  const status = ref<RuntimeStatus>('loading');
  const qzStarting = computed(() => status.value === 'starting');
  let recheck: ReturnType<typeof setTimeout> | null = null;
  let rechecks = 0;

  function stopRechecks(): void {
    if (recheck !== null) clearTimeout(recheck);
    recheck = null;
  }

  // A starting runtime is read again with growing waits; one that never comes up is down.
  function scheduleRecheck(): void {
    if (recheck !== null) return;
    const delay = RECHECK_DELAYS_MS[rechecks];
    if (delay === undefined) {
      status.value = 'down';
      return;
    }
    rechecks += 1;
    recheck = setTimeout(() => {
      recheck = null;
      hydrateQz().catch(() => undefined);
    }, delay);
  }

  /** Reads the view again, and the catalogue until one read of it succeeds. */
  async function hydrateQz(): Promise<void> {
    const client = runtimeClient();
    try {
      qzView.value = await client.view();
      status.value = 'ready';
      rechecks = 0;
      stopRechecks();
    } catch (failure) {
      const next = statusOf(failure);
      if (next === null) return;
      status.value = next;
      if (next !== 'starting') return;
      scheduleRecheck();
    }
    if (qzActions.value === null) {
      try {
        qzActions.value = catalogueFrom(await client.actions());
      } catch {
        // the next hydration asks again
      }
    }
  }

  /** Starts the runtime again through the host, then reads it as it comes up. */
  async function restart(from: Platform = platform): Promise<void> {
    stopRechecks();
    rechecks = 0;
    status.value = 'starting';
    try {
      await from.runtime.start();
    } catch {
      // the reads below tell whether it came up
    }
    await hydrateQz();
  }

  /** Runs an operation; a transport failure answers as the runtime's own error answers do. */
  async function act(name: string, payload: Record<string, unknown>): Promise<ActAnswer> {
    try {
      return await runtimeClient().act(name, payload);
    } catch (failure) {
      if (!(failure instanceof QzTransportError)) throw failure;
      return { covered: false, action: name, status: 'error', error: transportText(failure.status) };
    }
  }

  async function resolveConflict(kind: ConflictKind, options: { conflictRef: string; value?: string }): Promise<ConflictOutcome> {
    const conflict_ref = options.conflictRef;
    if (conflict_ref === '') return { status: 'error', error: '' };
    const failed = (answer: ActAnswer): ConflictOutcome => ({ status: 'error', error: errorText(answer) });

    if (kind === 'uphold') {
      const answer = await act('resolve-conflict', { conflict_ref, disposition: 'uphold-claim' });
      if (answer.status !== 'ok') return failed(answer);
    } else if (kind === 'supersede') {
      const value = (options.value ?? '').trim();
      if (value === '') return { status: 'error', error: '' };
      const resolved = await act('resolve-conflict', { conflict_ref, disposition: 'supersede-claim', value });
      if (resolved.status !== 'ok') return failed(resolved);
      const corrected = await act('mark-conflict-corrected', { conflict_ref });
      if (corrected.status !== 'ok') {
        await hydrateQz();
        return { status: 'pending-correction', error: '' };
      }
    } else {
      const answer = await act('mark-conflict-corrected', { conflict_ref });
      if (answer.status !== 'ok') return failed(answer);
    }
    await hydrateQz();
    return { status: 'ok', error: '' };
  }

  return { qzView, qzActions, status, qzStarting, hydrateQz, restart, act, resolveConflict };
});
