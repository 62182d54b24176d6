// Runs one ingestion for the screen: the connector by id, the pause between progress reports,
// and the result stored before it is reported. A failure ends the run with one "error" event.

import { platform } from '../../platform/index';
import type { KvStore } from '../../platform/kv_store';
import { INGESTION_KEY } from '../tenant_records';
import { createConnector, type ConnectorFactory } from './connectors';
import { GmailAuthError } from './gmail_auth_error';
import { ingest, type IngestionEvent } from './ingest';

export interface RunIngestionOptions {
  store?: KvStore;
  createConnector?: ConnectorFactory;
  /** The pause after each progress report (30 ms). */
  delayMs?: number;
  sleep?: (ms: number) => Promise<void>;
}

export const INGESTION_DELAY_MS = 30;

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** Fails with "unknown connector: <id>" before anything starts when there is no such source. */
export async function runIngestion(connectorId: string, onEvent: (event: IngestionEvent) => void, options: RunIngestionOptions = {}): Promise<void> {
  const connector = (options.createConnector ?? createConnector)(connectorId);
  if (connector === null) throw new Error(`unknown connector: ${connectorId}`);
  const store = options.store ?? platform.store;
  try {
    const events = ingest(connector, {
      delayMs: options.delayMs ?? INGESTION_DELAY_MS,
      ...(options.sleep && { sleep: options.sleep }),
    });
    for await (const event of events) {
      if (event.kind === 'result') await store.set(INGESTION_KEY, event.result);
      onEvent(event);
    }
  } catch (failure) {
    const auth = failure instanceof GmailAuthError;
    onEvent({
      kind: 'error',
      error: messageOf(failure),
      ...(auth && { authError: true as const }),
      ...(auth && failure.sessionLost && { sessionLost: true as const }),
    });
  }
}
