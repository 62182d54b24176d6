// The artifact text the app hands the runtime: header lines, an empty line, the text body.
// Mirrors web/onboarding/construction/format_artifact.ts with the classifying and threading
// header lines, each only when the message has it, and a body cut to fit one request.

/** The runtime refuses a request body over this many bytes (qz-runtime/runtime.cpp). */
export const RUNTIME_REQUEST_LIMIT = 1 << 20;
/** Room left in a request for the action's envelope, the prospect reference and the label. */
const ENVELOPE_ROOM = 16 * 1024;

/** The header lines after `Date:`, in this order, each written only when present. */
export const EXTRA_HEADERS = [
  'Message-ID',
  'In-Reply-To',
  'References',
  'List-Id',
  'List-Unsubscribe',
  'Precedence',
  'Auto-Submitted',
  'Reply-To',
  'Sender',
];

/** One line: CR/LF pairs and every other control character become a space. */
export function foldValue(value) {
  return String(value)
    .replace(/\r\n|[\u0000-\u001f\u007f]/g, ' ')
    .trim();
}

/**
 * The send time as a Date header value in UTC with the zone "-0000", as the app writes it;
 * null when the time does not read (no line is written then).
 */
export function headerDate(date) {
  const millis = date instanceof Date ? date.getTime() : Date.parse(String(date ?? ''));
  if (!Number.isFinite(millis) || millis <= 0) return null;
  return new Date(millis).toUTCString().replace(/ GMT$/, ' -0000');
}

const jsonBytes = (text) => Buffer.byteLength(JSON.stringify(text), 'utf8');

/** The longest prefix of `body` whose JSON-escaped form takes at most `budget` bytes. */
function prefixWithin(body, budget) {
  let low = 0;
  let high = body.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (jsonBytes(body.slice(0, middle)) <= budget) low = middle;
    else high = middle - 1;
  }
  // Never end on the first half of a surrogate pair.
  const last = body.charCodeAt(low - 1);
  if (low > 0 && last >= 0xd800 && last <= 0xdbff) low -= 1;
  return body.slice(0, low);
}

/**
 * The artifact of a decoded message ({from, to, cc, subject, date, headers, body}, as
 * decode_message gives it). Returns {text, truncated}: `truncated` is the body's original
 * size in bytes when it was cut, else null.
 */
export function formatArtifact(message, limit = RUNTIME_REQUEST_LIMIT) {
  const lines = [`From: ${foldValue(message.from)}`, `To: ${message.to.join(', ')}`];
  if (message.cc.length > 0) lines.push(`Cc: ${message.cc.join(', ')}`);
  lines.push(`Subject: ${foldValue(message.subject)}`);
  const date = headerDate(message.date);
  if (date !== null) lines.push(`Date: ${date}`);
  for (const name of EXTRA_HEADERS) {
    const value = message.headers[name.toLowerCase()];
    if (value !== undefined && foldValue(value) !== '') lines.push(`${name}: ${foldValue(value)}`);
  }
  const head = lines.join('\n');
  const budget = limit - ENVELOPE_ROOM;
  if (jsonBytes(`${head}\n\n${message.body}`) <= budget) {
    return { text: `${head}\n\n${message.body}`, truncated: null };
  }
  const original = Buffer.byteLength(message.body, 'utf8');
  const cutHead = `${head}\nX-Orvex-Body-Truncated: ${original}\n\n`;
  const body = prefixWithin(message.body, budget - jsonBytes(cutHead));
  return { text: cutHead + body, truncated: original };
}
