// Runs construction for the screen, or replays it: a stored record is reported again at once;
// otherwise the ingested source is read again and construction runs, its record stored (once,
// never replaced) before it is reported. Any failure ends the run with one "error" event.

import { platform } from '../../platform/index';
import type { KvStore } from '../../platform/kv_store';
import { runtimeClient, type RuntimeClient } from '../../runtime/runtime_client';
import { createConnector, type ConnectorFactory } from '../sources/connectors';
import { CONSTRUCTION_KEY, INGESTION_KEY } from '../tenant_records';
import { construct, CONSTRUCT_DEFAULTS, type ConstructionEvent, type ConstructOptions } from './construct';
import { greetingName, type ConstructionRecord } from './plan';

export interface RunConstructionOptions extends ConstructOptions {
  userName?: string | null;
  client?: RuntimeClient;
  store?: KvStore;
  createConnector?: ConnectorFactory;
}

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** A replayed record counts as a full build when it surfaced more than 2 types and 5 records. */
export function replayGateMet(record: Partial<ConstructionRecord>): boolean {
  const surfaced = record.surfaced;
  if (surfaced === undefined || surfaced === null) return true;
  const types = typeof surfaced.byType === 'object' && surfaced.byType !== null ? Object.keys(surfaced.byType).length : 0;
  return types > 2 && typeof surfaced.records === 'number' && surfaced.records > 5;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

export async function runConstruction(onEvent: (event: ConstructionEvent) => void, options: RunConstructionOptions = {}): Promise<void> {
  const store = options.store ?? platform.store;
  try {
    const stored = await store.get<ConstructionRecord>(CONSTRUCTION_KEY);
    if (isObject(stored)) {
      onEvent({ kind: 'connected', source: 'cache' });
      onEvent({ kind: 'result', result: stored, recognition: 'ok', gateMet: replayGateMet(stored) });
      return;
    }

    const ingestion = await store.get<{ source?: unknown }>(INGESTION_KEY);
    const source = isObject(ingestion) && typeof ingestion.source === 'string' && ingestion.source !== '' ? ingestion.source : null;
    if (source === null) {
      onEvent({ kind: 'error', error: 'no ingestion result — connect a source first' });
      return;
    }
    const connector = (options.createConnector ?? createConnector)(source);
    if (connector === null) {
      onEvent({ kind: 'error', error: `unknown connector: ${source}` });
      return;
    }

    const events = construct(options.client ?? runtimeClient(), connector, greetingName(options.userName), source, {
      ...options,
      minElapsedMs: options.minElapsedMs ?? CONSTRUCT_DEFAULTS.minElapsedMs,
    });
    for await (const event of events) {
      // The first record stored stays: a run left going by an earlier visit never replaces it.
      if (event.kind === 'result' && !isObject(await store.get(CONSTRUCTION_KEY))) await store.set(CONSTRUCTION_KEY, event.result);
      onEvent(event);
    }
  } catch (failure) {
    onEvent({ kind: 'error', error: messageOf(failure) });
  }
}
