// The runtime's state as the workspace sees it: its view, its operation catalogue and whether
// it is still starting; with the actions the screens run against it.

import { defineStore } from 'pinia';
import { ref, shallowRef } from 'vue';
import { catalogueFrom, type ActionCatalogue } from './action_catalogue';
import { QzTransportError } from './qz_transport_error';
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

export const useRuntimeStore = defineStore('runtime', () => {
  // The view is only ever replaced whole, and may hold tens of thousands of records: it is
  // kept as it arrived, without making every record reactive.
  const qzView = shallowRef<RuntimeView | null>(null);
  const qzActions = ref<ActionCatalogue | null>(null);
  const qzStarting = ref(false);

  /** Reads the view again, and the catalogue until one read of it succeeds. */
  async function hydrateQz(): Promise<void> {
    const client = runtimeClient();
    try {
      qzView.value = await client.view();
      qzStarting.value = false;
    } catch (failure) {
      if (!(failure instanceof QzTransportError && failure.status === 503)) return;
      qzStarting.value = true;
    }
    if (qzActions.value === null) {
      try {
        qzActions.value = catalogueFrom(await client.actions());
      } catch {
        // the next hydration asks again
      }
    }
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

  return { qzView, qzActions, qzStarting, hydrateQz, act, resolveConflict };
});
