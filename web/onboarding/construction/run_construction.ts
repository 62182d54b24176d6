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

/** A stored record reported again, with the recognition outcome it was stored with. */
function replayed(stored: ConstructionRecord): ConstructionEvent {
  const recognition = stored.recognition === 'unavailable' ? 'unavailable' : 'ok';
  return { kind: 'result', result: stored, recognition, gateMet: replayGateMet(stored) };
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

export async function runConstruction(onEvent: (event: ConstructionEvent) => void, options: RunConstructionOptions = {}): Promise<void> {
  const store = options.store ?? platform.store;
  try {
    const stored = await store.get<ConstructionRecord>(CONSTRUCTION_KEY);
    if (isObject(stored)) {
      onEvent({ kind: 'connected', source: 'cache' });
      onEvent(replayed(stored));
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
      if (event.kind !== 'result') {
        onEvent(event);
        continue;
      }
      // The first record stored stays, and is what the screen shows: a run left going by an
      // earlier visit never replaces it, nor shows a plan the store does not hold.
      const earlier = await store.get<ConstructionRecord>(CONSTRUCTION_KEY);
      if (isObject(earlier)) {
        onEvent(replayed(earlier));
        continue;
      }
      const kept: ConstructionRecord = { ...event.result, recognition: event.recognition };
      await store.set(CONSTRUCTION_KEY, kept);
      onEvent({ ...event, result: kept });
    }
  } catch (failure) {
    onEvent({ kind: 'error', error: messageOf(failure) });
  }
}
