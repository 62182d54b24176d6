// The sample mailbox's "new mail": set-up reads its first messages; a minute after the
// workspace first opens, the rest arrive as a second batch, as new mail would, and the
// workspace and the briefing change with them. Each message is attached with its own id, so a
// batch cut short by a quit continues on the next start with nothing attached twice.

import type { KvStore } from '../platform/kv_store';
import type { RuntimeClient } from '../runtime/runtime_client';
import { ensureWorkspaceProspect } from '../onboarding/construction/construct';
import { formatArtifact } from '../onboarding/construction/format_artifact';
import type { SourceMessage } from '../onboarding/sources/source_message';

/** Where the batch's state is kept: `{ due }` (epoch ms) until it is read, then `{ done: true }`. */
export const SAMPLE_NEW_MAIL_KEY = ['tenant', 'sample', 'new-mail'] as const;

/** How long after the workspace first opens the second batch arrives. */
export const SAMPLE_NEW_MAIL_DELAY_MS = 60_000;

export type SampleNewMailState = { due: number } | { done: true };

export function readState(value: unknown): SampleNewMailState | null {
  if (typeof value !== 'object' || value === null) return null;
  const { due, done } = value as { due?: unknown; done?: unknown };
  if (done === true) return { done: true };
  return typeof due === 'number' && Number.isFinite(due) ? { due } : null;
}

/** When the batch is due: as stored, else `now + delay`, stored so a restart keeps the moment. */
export async function dueMoment(store: KvStore, now: number, delayMs = SAMPLE_NEW_MAIL_DELAY_MS): Promise<number | 'done'> {
  const state = readState(await store.get(SAMPLE_NEW_MAIL_KEY));
  if (state !== null && 'done' in state) return 'done';
  if (state !== null) return state.due;
  const due = now + delayMs;
  await store.set(SAMPLE_NEW_MAIL_KEY, { due });
  return due;
}

export interface DeliveryProgress {
  read: number;
  total: number;
}

/**
 * Attaches the messages set-up did not read (those the runtime has already answer with the
 * artifact they are), recognises them, and records the batch as read. A refused message ends
 * the batch with the runtime's text; what was attached stays, and the next start goes on.
 */
export async function deliverSampleNewMail(
  client: RuntimeClient,
  store: KvStore,
  sourceId: string,
  messages: readonly SourceMessage[],
  onProgress: (progress: DeliveryProgress) => void = () => {},
): Promise<void> {
  const prospectRef = await ensureWorkspaceProspect(client, sourceId);
  const total = messages.length;
  let read = 0;
  onProgress({ read, total });
  for (const message of messages) {
    const answer = await client.act('attach-artifact', {
      prospect_ref: prospectRef,
      raw_content: formatArtifact(message),
      label: message.subject,
      source_id: message.id,
    });
    if (answer.status !== 'ok') throw new Error(typeof answer.error === 'string' && answer.error !== '' ? answer.error : 'attach-artifact refused');
    read += 1;
    if (read % 25 === 0 || read === total) onProgress({ read, total });
  }
  const recognized = await client.recognize();
  if (recognized.status === 'error') throw new Error(typeof recognized.error === 'string' && recognized.error !== '' ? recognized.error : 'recognition failed');
  await store.set(SAMPLE_NEW_MAIL_KEY, { done: true });
}
