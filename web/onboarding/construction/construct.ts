// Construction: hands the source's first messages to the local runtime under one workspace
// prospect, asks the runtime to recognise them, watches its statistics grow, and builds the
// record of what it now holds.

import type { RuntimeClient, RuntimeStats } from '../../runtime/runtime_client';
import { catalogueFrom } from '../../runtime/action_catalogue';
import type { Connector } from '../sources/source_message';
import { formatArtifact } from './format_artifact';
import { constructionGateMet, planConstruction, type ConstructionRecord } from './plan';

export type ConstructionEvent =
  | { kind: 'connected'; source: string }
  | {
      kind: 'progress';
      stage: 'reading' | 'recognizing';
      emailsRead: number;
      records: number;
      entityTypes: number;
      byType: Record<string, number>;
    }
  | { kind: 'result'; result: ConstructionRecord; recognition: 'ok' | 'unavailable'; gateMet: boolean }
  | { kind: 'error'; error: string };

export interface ConstructOptions {
  /** A successful recognition is watched at least this long. */
  minElapsedMs?: number;
  pollMs?: number;
  minTypes?: number;
  minRecords?: number;
  /** The watch ends after this long whatever recognition does. */
  maxMs?: number;
  /** Messages handed to the runtime. */
  maxEmails?: number;
  /** Whose mailbox it is: named to the runtime before the first message, when it can take it. */
  owner?: Owner;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export interface Owner {
  /** The account's address. */
  email: string;
  /** The name entered at the identity step, when there is one. */
  name?: string;
}

export const CONSTRUCT_DEFAULTS = {
  minElapsedMs: 60_000,
  pollMs: 2_000,
  minTypes: 2,
  minRecords: 5,
  maxMs: 300_000,
  maxEmails: 8,
} as const;

const NOTHING: RuntimeStats = { records: 0, byType: {} };
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The workspace prospect's name: "Gmail: workspace" for the source "gmail". */
export function workspaceProspectName(sourceId: string): string {
  return `${sourceId.charAt(0).toUpperCase()}${sourceId.slice(1)}: workspace`;
}

/** The prospect of that name in the runtime's view, or a new one. */
export async function ensureWorkspaceProspect(client: RuntimeClient, sourceId: string): Promise<string> {
  const name = workspaceProspectName(sourceId);
  const view = await client.view();
  const prospects = Array.isArray(view.prospects) ? (view.prospects as unknown[]) : [];
  for (const prospect of prospects) {
    if (typeof prospect !== 'object' || prospect === null) continue;
    const { name: found, id } = prospect as { name?: unknown; id?: unknown };
    if (found === name && (typeof id === 'string' ? id !== '' : typeof id === 'number')) return String(id);
  }
  const answer = await client.act('create-prospect', { name, org: '', role: '', status: 'prospect' });
  const created = answer.result?.created;
  if (typeof created !== 'string' || created === '') throw new Error(`create-prospect returned no ref: ${JSON.stringify(answer)}`);
  return created;
}

/**
 * Names the mailbox's owner to the runtime (its "set-owner" action), so recognition can tell
 * the owner's own mail from the rest. Only a runtime whose catalogue offers the action is
 * asked; one that cannot answer, or refuses, recognises as it did before.
 */
export async function nameOwner(client: RuntimeClient, owner: Owner | undefined): Promise<void> {
  if (owner === undefined || owner.email.trim() === '') return;
  try {
    const catalogue = catalogueFrom(await client.actions());
    if (!catalogue.operations.some((operation) => operation.name === 'set-owner')) return;
    const name = owner.name?.trim() ?? '';
    await client.act('set-owner', { email: owner.email.trim(), ...(name !== '' && { name }) });
  } catch {
    // recognition goes on without an owner, as with a runtime that has no such action
  }
}

export async function* construct(
  client: RuntimeClient,
  connector: Connector,
  userName: string,
  sourceId: string,
  options: ConstructOptions = {},
): AsyncGenerator<ConstructionEvent> {
  const settings = { ...CONSTRUCT_DEFAULTS, ...options };
  const now = options.now ?? Date.now;
  const sleep = options.sleep ?? defaultSleep;
  yield { kind: 'connected', source: sourceId };

  const prospectRef = await ensureWorkspaceProspect(client, sourceId);
  await nameOwner(client, connector.owner ?? settings.owner);

  let emailsRead = 0;
  for await (const message of connector.stream()) {
    if (emailsRead >= settings.maxEmails) break;
    const answer = await client.act('attach-artifact', {
      prospect_ref: prospectRef,
      raw_content: formatArtifact(message),
      label: message.subject,
      // The source's own id: a message read again is the one already attached, never a second.
      source_id: message.id,
    });
    // A refused attachment ends the run: recognising over nothing and keeping that as the
    // workspace would report a failure as success.
    if (answer.status !== 'ok') {
      throw new Error(typeof answer.error === 'string' && answer.error !== '' ? answer.error : `attach-artifact refused: ${JSON.stringify(answer)}`);
    }
    emailsRead += 1;
    yield { kind: 'progress', stage: 'reading', emailsRead, records: 0, entityTypes: 0, byType: {} };
  }

  // Recognition runs beside the statistics polls; the loop reads its outcome from two flags.
  let finished = false;
  let failed = false;
  const start = now();
  client.recognize().then(
    (answer) => {
      failed = answer.error_code === 'unavailable-offline' || answer.status === 'error';
      finished = true;
    },
    () => {
      failed = true;
      finished = true;
    },
  );

  for (;;) {
    const stats = await client.stats().catch(() => NOTHING);
    yield {
      kind: 'progress',
      stage: 'recognizing',
      emailsRead,
      records: stats.records,
      entityTypes: Object.keys(stats.byType).length,
      byType: stats.byType,
    };
    const elapsed = now() - start;
    if ((finished && (failed || elapsed > settings.minElapsedMs)) || elapsed >= settings.maxMs) break;
    await sleep(settings.pollMs);
  }

  const view = await client.view();
  const surfaced = await client.stats().catch(() => NOTHING);
  const record = planConstruction(view, userName, surfaced);
  const gateMet = constructionGateMet(surfaced, now() - start, settings);
  yield { kind: 'result', result: record, recognition: finished && !failed ? 'ok' : 'unavailable', gateMet };
}
