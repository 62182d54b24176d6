// What a mail source yields: one message in a common form, whatever the source.

/** One message as a source yields it. Addresses are lower case. */
export interface SourceMessage {
  id: string;
  threadId: string;
  /** Sender address, or empty when the source has none. */
  from: string;
  to: string[];
  cc: string[];
  subject: string;
  bodyText: string;
  /** ISO 8601 UTC with milliseconds. */
  sentAt: string;
  /** Source-specific details. */
  payload: Record<string, unknown>;
}

/** A message source: its id, the access it has, and its messages (read once per run). */
export interface Connector {
  readonly id: string;
  readonly scope: string;
  stream(): AsyncIterable<SourceMessage>;
}
