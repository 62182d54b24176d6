// The workspace's app-wide state: the runtime's view and operation catalogue, the AI status,
// who the workspace serves, and whether the runtime is still starting; with the actions the
// screens run against the runtime.

import { defineStore } from 'pinia';
import { ref, shallowRef } from 'vue';
import { readAiStatus, type AiStatus } from '../onboarding/ai_service';
import { readIdentitySummary } from '../onboarding/identity_summary';
import { onboardingModel } from '../onboarding/onboarding_store';
import { platform } from '../platform/index';
import type { Platform } from '../platform/platform';
import { QzTransportError } from '../runtime/qz_transport_error';
import { runtimeClient, type ActAnswer, type RuntimeView } from '../runtime/runtime_client';
import type { IdentityFields } from './account_display';
import { STARTING_TEXT } from './navigation';

export interface Operation {
  name: string;
  inputs: string[];
}

export interface ActionCatalogue {
  operations: Operation[];
}

export type ConflictKind = 'uphold' | 'supersede' | 'complete';

export interface ConflictOutcome {
  status: 'ok' | 'pending-correction' | 'error';
  error: string;
}

export const TRANSPORT_TEXTS = {
  starting: STARTING_TEXT,
  unreachable: 'Couldn’t reach the knowledge layer.',
  unavailable: 'The knowledge layer is unavailable.',
} as const;

export const CONFLICT_TEXTS = {
  missingRef: 'Missing conflict reference.',
  emptyCorrection: 'Enter the corrected claim first.',
  uphold: 'Couldn’t uphold the claim.',
  supersede: 'Couldn’t supersede the claim.',
  complete: 'Couldn’t complete the correction — retry.',
} as const;

/** The catalogue's well-formed entries; anything else in the answer is left out. */
export function catalogueFrom(answer: unknown): ActionCatalogue {
  const list = typeof answer === 'object' && answer !== null ? (answer as { operations?: unknown }).operations : undefined;
  const operations: Operation[] = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { name, inputs } = entry as { name?: unknown; inputs?: unknown };
    if (typeof name !== 'string' || name === '') continue;
    operations.push({ name, inputs: Array.isArray(inputs) ? inputs.filter((input): input is string => typeof input === 'string') : [] });
  }
  return { operations };
}

function transportText(status: number): string {
  if (status === 503) return TRANSPORT_TEXTS.starting;
  if (status === 0) return TRANSPORT_TEXTS.unreachable;
  return TRANSPORT_TEXTS.unavailable;
}

const errorText = (answer: ActAnswer): string => (typeof answer.error === 'string' ? answer.error : '');

export const useShellStore = defineStore('shell', () => {
  // The view is only ever replaced whole, and may hold tens of thousands of records: it is
  // kept as it arrived, without making every record reactive.
  const qzView = shallowRef<RuntimeView | null>(null);
  const qzActions = ref<ActionCatalogue | null>(null);
  const aiStatus = ref<AiStatus | null>(null);
  const identity = ref<IdentityFields | null>(null);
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
    if (conflict_ref === '') return { status: 'error', error: CONFLICT_TEXTS.missingRef };
    const failed = (answer: ActAnswer, fallback: string): ConflictOutcome => ({ status: 'error', error: errorText(answer) || fallback });

    if (kind === 'uphold') {
      const answer = await act('resolve-conflict', { conflict_ref, disposition: 'uphold-claim' });
      if (answer.status !== 'ok') return failed(answer, CONFLICT_TEXTS.uphold);
    } else if (kind === 'supersede') {
      const value = (options.value ?? '').trim();
      if (value === '') return { status: 'error', error: CONFLICT_TEXTS.emptyCorrection };
      const resolved = await act('resolve-conflict', { conflict_ref, disposition: 'supersede-claim', value });
      if (resolved.status !== 'ok') return failed(resolved, CONFLICT_TEXTS.supersede);
      const corrected = await act('mark-conflict-corrected', { conflict_ref });
      if (corrected.status !== 'ok') {
        await hydrateQz();
        return { status: 'pending-correction', error: '' };
      }
    } else {
      const answer = await act('mark-conflict-corrected', { conflict_ref });
      if (answer.status !== 'ok') return failed(answer, CONFLICT_TEXTS.complete);
    }
    await hydrateQz();
    return { status: 'ok', error: '' };
  }

  return { qzView, qzActions, aiStatus, identity, qzStarting, hydrateQz, hydrateAiStatus, hydrateIdentity, act, resolveConflict };
});
