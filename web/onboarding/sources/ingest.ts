// Ingestion: walks a connector's messages once, counting conversations, participants,
// outside organisations and commitments, and reports progress as it goes.

import { recognizeParticipants } from './participants';
import type { Connector } from './source_message';

export interface CommitmentCounts {
  open: number;
  broken: number;
}

export interface IngestionResult {
  source: string;
  threadsRead: number;
  recognized: { network: number; projects: number; commitments: number };
  people: string[];
  projects: string[];
  commitments: CommitmentCounts;
}

export type IngestionEvent =
  | { kind: 'connected'; source: string; scope: string }
  | { kind: 'progress'; threadsRead: number; people: number; projects: number; commitments: CommitmentCounts }
  | { kind: 'result'; result: IngestionResult }
  | { kind: 'error'; error: string; authError?: true; sessionLost?: true };

export interface IngestOptions {
  /** The pause after each progress report, so a reader can watch the counts grow. */
  delayMs: number;
  sleep?: (ms: number) => Promise<void>;
}

/** Messages between two progress reports. */
export const PROGRESS_EVERY = 50;

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function* ingest(connector: Connector, options: IngestOptions): AsyncGenerator<IngestionEvent> {
  const sleep = options.sleep ?? defaultSleep;
  yield { kind: 'connected', source: connector.id, scope: connector.scope };

  const threads = new Set<string>();
  const addresses = new Set<string>();
  let open = 0;
  let broken = 0;
  let sinceReport = 0;

  for await (const message of connector.stream()) {
    threads.add(message.threadId);
    if (message.from !== '') addresses.add(message.from);
    for (const address of message.to) addresses.add(address);
    const eventType = message.payload.eventType;
    if (typeof eventType === 'string' && eventType.startsWith('commitment')) {
      const deadline = message.payload.deadline;
      if (deadline !== undefined && deadline !== null && deadline !== '') broken += 1;
      else open += 1;
    }
    sinceReport += 1;
    if (sinceReport === PROGRESS_EVERY) {
      sinceReport = 0;
      const { people, projects } = recognizeParticipants(addresses);
      yield { kind: 'progress', threadsRead: threads.size, people: people.length, projects: projects.length, commitments: { open, broken } };
      await sleep(options.delayMs);
    }
  }

  const { people, projects } = recognizeParticipants(addresses);
  yield {
    kind: 'result',
    result: {
      source: connector.id,
      threadsRead: threads.size,
      recognized: { network: people.length, projects: projects.length, commitments: open + broken },
      people,
      projects,
      commitments: { open, broken },
    },
  };
}
