// runIngestion's contract with the screen: the result stored before it is reported, a store
// that cannot save ends the run instead of reporting, and an unknown source never starts.
import { describe, expect, it } from 'vitest';
import { PlatformError } from '../../platform/errors';
import { MemoryKvStore } from '../../platform/memory_kv_store';
import { INGESTION_KEY } from '../tenant_records';
import { FixtureConnector } from './fixture_connector';
import type { IngestionEvent } from './ingest';
import { runIngestion } from './run_ingestion';
import type { SourceMessage } from './source_message';

const message = (n: number): SourceMessage => ({
  id: `m${n}`,
  threadId: `t${n % 2}`,
  from: `a${n}@home.test`,
  to: ['me@home.test'],
  cc: [],
  subject: '',
  bodyText: '',
  sentAt: '2024-01-01T09:00:00.000Z',
  payload: { eventType: 'commitment.made', ...(n === 1 && { deadline: 'Friday' }) },
});
const smallSource = () => new FixtureConnector(() => [message(1), message(2), message(3)]);

describe('runIngestion', () => {
  it('stores the result, replacing an earlier one, before reporting it', async () => {
    const store = new MemoryKvStore();
    await store.set(INGESTION_KEY, { source: 'gmail', threadsRead: 40 });
    const order: string[] = [];
    const set = store.set.bind(store);
    store.set = async (...args) => {
      await set(...args);
      order.push('stored');
    };
    await runIngestion('divuride', (event) => order.push(event.kind), { store, createConnector: smallSource, sleep: async () => {} });
    expect(order).toEqual(['connected', 'stored', 'result']);
    expect(await store.get(INGESTION_KEY)).toMatchObject({
      source: 'divuride',
      threadsRead: 2,
      recognized: { network: 4, projects: 0, commitments: 3 },
      commitments: { open: 2, broken: 1 },
    });
  });

  it('a store that cannot save ends the run with its error, and the result is not reported', async () => {
    const store = new MemoryKvStore();
    store.set = () => Promise.reject(new PlatformError('store', 'sql: database or disk is full'));
    const events: IngestionEvent[] = [];
    await runIngestion('divuride', (event) => events.push(event), { store, createConnector: smallSource, sleep: async () => {} });
    expect(events.map((e) => e.kind)).toEqual(['connected', 'error']);
    expect(events.at(-1)).toEqual({ kind: 'error', error: 'sql: database or disk is full' });
  });

  it('fails before anything starts for a source it does not know', async () => {
    const events: IngestionEvent[] = [];
    await expect(runIngestion('slack', (event) => events.push(event))).rejects.toThrow('unknown connector: slack');
    expect(events).toEqual([]);
  });
});
