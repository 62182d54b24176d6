// Where a Gmail read stands, so a later read continues it: the list page being read and the
// messages of that page already handed on. Earlier pages lie behind the page token.

import { GMAIL_REACHES, type GmailReach } from './gmail_reach';

export interface GmailCursor {
  reach: GmailReach;
  /** The read's date bound ("YYYY/MM/DD"), fixed when it began; null for none. */
  after: string | null;
  /** The token that lists the page being read; null for the first page. */
  pageToken: string | null;
  /** The ids of that page already handed on (or passed over as spam or trash). */
  delivered: string[];
  /** Messages handed on by the read so far, earlier pages included. */
  count: number;
}

const isString = (value: unknown): value is string => typeof value === 'string';

/** The cursor a stored value holds, or null when it is not one (a read then starts afresh). */
export function parseGmailCursor(value: unknown): GmailCursor | null {
  if (typeof value !== 'object' || value === null) return null;
  const { reach, after, pageToken, delivered, count } = value as Record<string, unknown>;
  if (!GMAIL_REACHES.includes(reach as GmailReach)) return null;
  if (after !== null && !(isString(after) && /^\d{4}\/\d{2}\/\d{2}$/.test(after))) return null;
  if (pageToken !== null && !(isString(pageToken) && pageToken !== '')) return null;
  if (!Array.isArray(delivered) || !delivered.every(isString)) return null;
  if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0) return null;
  return { reach: reach as GmailReach, after, pageToken, delivered: [...delivered], count };
}
