// A message as the runtime reads it: header lines, an empty line, the body. Every header
// value is folded to one line, so no value can add a header of its own; a body too large for
// the runtime's request limit is cut, and the cut said in a header.

import { EXTRA_HEADER_NAMES, type SourceMessage } from '../sources/source_message';

// The runtime refuses a request body over 1 MiB (1,048,576 bytes). The artifact travels as a
// JSON string inside the attach request, beside the prospect reference and the label (the
// subject), so its encoded form is kept under this, leaving room for the rest.
export const ARTIFACT_LIMIT_BYTES = 1_000_000;

const CONTROLS = /[\u0000-\u001f\u007f]+/g;
const utf8 = new TextEncoder();

/** A header value on one line: CR, LF and other control characters become a space. */
export function foldHeaderValue(value: string): string {
  return value.replace(CONTROLS, ' ');
}

/** The size of `text` as the attach request carries it: a JSON string, in UTF-8 bytes. */
export function encodedSize(text: string): number {
  return utf8.encode(JSON.stringify(text)).length;
}

function headerLines(message: SourceMessage, truncatedFrom: number | null): string[] {
  const line = (name: string, value: string) => `${name}: ${foldHeaderValue(value)}`;
  const lines = [line('From', message.fromHeader ?? message.from), line('To', message.to.join(', '))];
  if (message.cc.length > 0) lines.push(line('Cc', message.cc.join(', ')));
  lines.push(line('Subject', message.subject));
  // The runtime resolves "by Friday" or "in two weeks" against the day the message was
  // sent; without this line such deadlines would stay undated.
  const date = headerDate(message.sentAt);
  if (date !== null) lines.push(`Date: ${date}`);
  for (const name of EXTRA_HEADER_NAMES) {
    const value = message.headers?.[name];
    if (value !== undefined && value.trim() !== '') lines.push(line(name, value));
  }
  if (message.labels !== undefined && message.labels.length > 0) lines.push(line('X-Gmail-Labels', message.labels.join(', ')));
  if (truncatedFrom !== null) lines.push(`X-Orvex-Body-Truncated: ${truncatedFrom}`);
  return lines;
}

// JSON's two-character escapes; every other control character takes six ("\u0001").
const SHORT_ESCAPES = new Set(['"', '\\', '\n', '\r', '\t', '\b', '\f']);

/** One code point's size inside a JSON string, in UTF-8 bytes. */
function encodedPointSize(point: string): number {
  if (SHORT_ESCAPES.has(point)) return 2;
  const code = point.codePointAt(0) ?? 0;
  if (code < 0x20) return 6;
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (code >= 0xd800 && code <= 0xdfff) return 6; // a lone surrogate is escaped
  return code < 0x10000 ? 3 : 4;
}

/** The longest start of `body` (whole code points) with which `head` + body fits `limit`. */
function fittingBody(head: string, body: string, limit: number): string {
  let size = encodedSize(head);
  let end = 0;
  for (const point of body) {
    size += encodedPointSize(point);
    if (size > limit) break;
    end += point.length;
  }
  return body.slice(0, end);
}

export function formatArtifact(message: SourceMessage, limit: number = ARTIFACT_LIMIT_BYTES): string {
  const whole = [...headerLines(message, null), '', message.bodyText].join('\n');
  if (encodedSize(whole) <= limit) return whole;
  const head = [...headerLines(message, utf8.encode(message.bodyText).length), '', ''].join('\n');
  return head + fittingBody(head, message.bodyText, limit);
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
