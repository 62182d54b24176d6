// A message as the runtime reads it: a few header lines, an empty line, the body.

import type { SourceMessage } from '../sources/source_message';

export function formatArtifact(message: SourceMessage): string {
  const lines = [`From: ${message.from}`, `To: ${message.to.join(', ')}`];
  if (message.cc.length > 0) lines.push(`Cc: ${message.cc.join(', ')}`);
  lines.push(`Subject: ${message.subject}`);
  // The runtime resolves "by Friday" or "in two weeks" against the day the message was
  // sent; without this line such deadlines would stay undated.
  const date = headerDate(message.sentAt);
  if (date !== null) lines.push(`Date: ${date}`);
  lines.push('', message.bodyText);
  return lines.join('\n');
}

/**
 * The send time as a mail Date header value. Sources give the time in UTC only, so the zone
 * is "-0000": a time in UTC with nothing known of the sender's own zone. A time that did not
 * read (the epoch a source falls back to, or no time at all) gives no header.
 */
export function headerDate(sentAt: string): string | null {
  const millis = Date.parse(sentAt);
  if (!Number.isFinite(millis) || millis <= 0) return null;
  return new Date(millis).toUTCString().replace(/ GMT$/, ' -0000');
}
