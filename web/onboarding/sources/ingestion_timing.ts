// Times the sample mailbox's generation and ingestion without the pauses between progress
// reports, as the benchmark measures it in the real app.

import { FixtureConnector } from './fixture_connector';
import { ingest } from './ingest';
import { generateSampleMailbox } from './sample_mailbox';

export interface IngestionTiming {
  /** Generation plus ingestion, in milliseconds. */
  ms: number;
  records: number;
  threadsRead: number;
}

export async function timeSampleIngestion(): Promise<IngestionTiming> {
  const start = performance.now();
  const records = generateSampleMailbox();
  let threadsRead = -1;
  for await (const event of ingest(new FixtureConnector(() => records), { delayMs: 0, sleep: async () => {} })) {
    if (event.kind === 'result') threadsRead = event.result.threadsRead;
  }
  return { ms: performance.now() - start, records: records.length, threadsRead };
}
