// A message as the runtime reads it: a few header lines, an empty line, the body.

import type { SourceMessage } from '../sources/source_message';

export function formatArtifact(message: SourceMessage): string {
  const lines = [`From: ${message.from}`, `To: ${message.to.join(', ')}`];
  if (message.cc.length > 0) lines.push(`Cc: ${message.cc.join(', ')}`);
  lines.push(`Subject: ${message.subject}`, '', message.bodyText);
  return lines.join('\n');
}
