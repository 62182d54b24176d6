// A Gmail API message ("format=full") as a SourceMessage: headers looked up without case,
// addresses normalised, the body found and decoded (HTML turned into text), the time taken
// from the message's internal date or its Date header.

import { headerAddresses, senderAddress } from './mail_address';
import { EXTRA_HEADER_NAMES, type ExtraHeaderName, type SourceMessage } from './source_message';

export interface GmailHeader {
  name?: unknown;
  value?: unknown;
}

export interface GmailPart {
  mimeType?: unknown;
  headers?: unknown;
  body?: { data?: unknown } | null;
  parts?: unknown;
}

export interface GmailMessage {
  id?: unknown;
  threadId?: unknown;
  labelIds?: unknown;
  snippet?: unknown;
  historyId?: unknown;
  internalDate?: unknown;
  payload?: GmailPart | null;
}

const EPOCH = '1970-01-01T00:00:00.000Z';

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const asPart = (value: unknown): GmailPart | null => (typeof value === 'object' && value !== null ? (value as GmailPart) : null);

/** The value of the first header of that name, compared without case; empty when absent. */
export function headerValue(part: GmailPart | null, name: string): string {
  const headers = Array.isArray(part?.headers) ? (part.headers as GmailHeader[]) : [];
  const wanted = name.toLowerCase();
  const found = headers.find((header) => typeof header?.name === 'string' && header.name.toLowerCase() === wanted);
  return text(found?.value);
}

/** The further headers the message has, each by its name. */
function extraHeaders(part: GmailPart | null): Partial<Record<ExtraHeaderName, string>> {
  const found: Partial<Record<ExtraHeaderName, string>> = {};
  for (const name of EXTRA_HEADER_NAMES) {
    const value = headerValue(part, name);
    if (value.trim() !== '') found[name] = value;
  }
  return found;
}

/** URL-safe base64 to UTF-8 text; undecodable data gives empty text. */
export function decodeBase64Url(data: string): string {
  const standard = data.replace(/-/g, '+').replace(/_/g, '/');
  const padded = standard + '='.repeat((4 - (standard.length % 4)) % 4);
  try {
    const binary = atob(padded);
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return new TextDecoder('utf-8').decode(bytes);
  } catch {
    return '';
  }
}

// Elements whose content is never read: code, styling, and what the message hides.
const UNREAD = new Set(['SCRIPT', 'STYLE', 'TEMPLATE']);
const isHidden = (element: Element) => element.hasAttribute('hidden') || /display\s*:\s*none/i.test(element.getAttribute('style') ?? '');

/**
 * Readable text from HTML, as the page's own parser reads it (so every entity is decoded
 * once: "&amp;lt;" stays "&lt;"): no script or style content, nothing hidden with `hidden`
 * or `display: none`, elements apart as spaces.
 */
export function htmlToText(html: string): string {
  const document = new DOMParser().parseFromString(html, 'text/html');
  const parts: string[] = [];
  const pending: Node[] = [document.documentElement];
  while (pending.length > 0) {
    const node = pending.pop()!;
    if (node.nodeType === Node.TEXT_NODE) {
      parts.push(node.nodeValue ?? '');
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const element = node as Element;
    if (UNREAD.has(element.tagName.toUpperCase()) || isHidden(element)) continue;
    const children = Array.from(element.childNodes);
    for (let index = children.length - 1; index >= 0; index--) pending.push(children[index]!);
  }
  return parts.join(' ').replace(/\s+/g, ' ').trim();
}

/** The first part of `mimeType` with body data, the part itself before its sub-parts. */
function findPart(part: GmailPart | null, mimeType: string, depth = 0): GmailPart | null {
  if (part === null || depth > 32) return null;
  if (text(part.mimeType).toLowerCase() === mimeType && text(part.body?.data) !== '') return part;
  const children = Array.isArray(part.parts) ? part.parts : [];
  for (const child of children) {
    const found = findPart(asPart(child), mimeType, depth + 1);
    if (found) return found;
  }
  return null;
}

export function bodyText(payload: GmailPart | null): string {
  const plain = findPart(payload, 'text/plain');
  if (plain) return decodeBase64Url(text(plain.body?.data));
  const html = findPart(payload, 'text/html');
  if (html) return htmlToText(decodeBase64Url(text(html.body?.data)));
  const own = text(payload?.body?.data);
  return own === '' ? '' : decodeBase64Url(own);
}

function isoTime(millis: number): string | null {
  const date = new Date(millis);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

export function sentAtOf(message: GmailMessage): string {
  const internal = message.internalDate;
  const millis = typeof internal === 'string' && internal.trim() !== '' ? Number(internal) : typeof internal === 'number' ? internal : NaN;
  if (Number.isFinite(millis)) {
    const time = isoTime(millis);
    if (time) return time;
  }
  const header = headerValue(message.payload ?? null, 'Date');
  if (header.trim() !== '') {
    const time = isoTime(Date.parse(header));
    if (time) return time;
  }
  return EPOCH;
}

export function gmailMessageToRecord(message: GmailMessage): SourceMessage {
  const payload = message.payload ?? null;
  const fromHeader = headerValue(payload, 'From');
  const id = text(message.id);
  const labels = Array.isArray(message.labelIds) ? message.labelIds.filter((label): label is string => typeof label === 'string') : [];
  return {
    id,
    threadId: text(message.threadId) || id,
    from: senderAddress(fromHeader),
    to: headerAddresses(headerValue(payload, 'To')),
    cc: headerAddresses(headerValue(payload, 'Cc')),
    subject: headerValue(payload, 'Subject'),
    bodyText: bodyText(payload),
    sentAt: sentAtOf(message),
    payload: {
      gmailId: id,
      labelIds: labels,
      snippet: text(message.snippet),
      historyId: typeof message.historyId === 'number' ? String(message.historyId) : text(message.historyId),
    },
    ...(fromHeader.trim() !== '' && { fromHeader }),
    headers: extraHeaders(payload),
    labels,
  };
}
