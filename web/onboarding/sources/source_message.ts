// What a mail source yields: one message in a common form, whatever the source.

/** The header lines besides the addresses, subject and date that the runtime reads. */
export const EXTRA_HEADER_NAMES = [
  'Message-ID',
  'In-Reply-To',
  'References',
  'List-Id',
  'List-Unsubscribe',
  'Precedence',
  'Auto-Submitted',
  'Reply-To',
  'Sender',
] as const;

export type ExtraHeaderName = (typeof EXTRA_HEADER_NAMES)[number];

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
  /** The From header as the message gives it (display name and address), when it has one. */
  fromHeader?: string;
  /** The further header lines the message has, by name. */
  headers?: Partial<Record<ExtraHeaderName, string>>;
  /** The source's labels for the message (Gmail's label ids). */
  labels?: string[];
}

/** A message source: its id, the access it has, and its messages (read once per run). */
export interface Connector {
  readonly id: string;
  readonly scope: string;
  /** Whose mailbox it is, when the source says so itself (the sample mailbox is one person's). */
  readonly owner?: { readonly email: string; readonly name: string };
  stream(): AsyncIterable<SourceMessage>;
}
