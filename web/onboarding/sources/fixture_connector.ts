// The sample mailbox as a connector: its fixed records, in order.

import { SAMPLE_MAILBOX_ID, sampleMailbox } from './sample_mailbox';
import type { Connector, SourceMessage } from './source_message';

export type FixtureLoader = () => readonly SourceMessage[] | Promise<readonly SourceMessage[]>;

export class FixtureConnector implements Connector {
  readonly id = SAMPLE_MAILBOX_ID;
  readonly scope = 'simulated.readonly';

  constructor(private readonly load: FixtureLoader = sampleMailbox) {}

  async *stream(): AsyncIterable<SourceMessage> {
    yield* await this.load();
  }
}
