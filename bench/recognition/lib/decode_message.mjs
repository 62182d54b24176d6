// One raw RFC 822 message decoded the way the app reads a mail: the sender as the header
// gives it, recipient addresses, subject, send time, the classifying and threading headers,
// and the text body (the text/plain part, else the HTML part turned into text).

import libmime from 'libmime';
import { simpleParser } from 'mailparser';
import { htmlToText } from './html_to_text.mjs';

const PARSE_OPTIONS = { skipHtmlToText: true, skipTextToHtml: true, skipImageLinks: true, skipTextLinks: true };

/** Lower-case addresses of an address header, groups flattened; only those with an "@". */
function addresses(field) {
  const out = [];
  const visit = (entries) => {
    for (const entry of entries ?? []) {
      if (Array.isArray(entry.group)) visit(entry.group);
      else if (typeof entry.address === 'string' && entry.address.includes('@')) out.push(entry.address.toLowerCase());
    }
  };
  for (const one of Array.isArray(field) ? field : field ? [field] : []) visit(one.value);
  return out;
}

/** Header values as they stand in the message (first of each name), encoded words decoded. */
function rawHeaders(headerLines) {
  const out = {};
  for (const { key, line } of headerLines ?? []) {
    if (key in out) continue;
    const colon = line.indexOf(':');
    const value = colon < 0 ? '' : line.slice(colon + 1);
    let decoded = value;
    try {
      decoded = libmime.decodeWords(value);
    } catch {
      // An undecodable encoded word stays as written.
    }
    out[key] = decoded.replace(/\r?\n/g, '').trim();
  }
  return out;
}

/** The body the app would take: the text/plain part, else the HTML part as text, else nothing. */
function bodyOf(parsed) {
  if (typeof parsed.text === 'string' && parsed.text !== '') return parsed.text;
  if (typeof parsed.html === 'string' && parsed.html !== '') return htmlToText(parsed.html);
  return '';
}

/**
 * The decoded message: {from, fromAddress, to, cc, subject, date, headers, body}. `from` is the
 * From header as written (display name and address); `fromAddress` the address an RFC 5322
 * parser finds in it, lower case, or '' when there is none.
 */
export async function decodeMessage(raw) {
  const parsed = await simpleParser(raw, PARSE_OPTIONS);
  const headers = rawHeaders(parsed.headerLines);
  const sender = addresses(parsed.from);
  return {
    from: headers.from ?? '',
    fromAddress: sender[0] ?? '',
    to: addresses(parsed.to),
    cc: addresses(parsed.cc),
    subject: parsed.subject ?? '',
    date: parsed.date ?? null,
    headers,
    body: bodyOf(parsed),
  };
}
