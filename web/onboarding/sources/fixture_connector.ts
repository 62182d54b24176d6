// The sample mailbox as a connector: its fixed records, in order.

import { SAMPLE_MAILBOX_ID, SAMPLE_MAILBOX_OWNER, sampleMailbox } from './sample_mailbox';
import type { Connector, SourceMessage } from './source_message';

export type FixtureLoader = () => readonly SourceMessage[] | Promise<readonly SourceMessage[]>;

export class FixtureConnector implements Connector {
  readonly id = SAMPLE_MAILBOX_ID;
  readonly scope = 'simulated.readonly';
  // The sample is one colleague's mail: what she owes and is owed is what the briefing shows.
  readonly owner = SAMPLE_MAILBOX_OWNER;

  constructor(private readonly load: FixtureLoader = sampleMailbox) {}

  async *stream(): AsyncIterable<SourceMessage> {
    yield* await this.load();
  }
}
