// The Gmail read's cursor in the key-value store, under a key of its own.

import type { KvStore } from '../../platform/kv_store';
import { parseGmailCursor, type GmailCursor } from './gmail_cursor';

export const GMAIL_CURSOR_KEY = ['tenant', 'gmail', 'cursor'] as const;

/** The stored cursor; null when there is none or what is stored is not a cursor. */
export async function loadGmailCursor(store: KvStore): Promise<GmailCursor | null> {
  return parseGmailCursor(await store.get(GMAIL_CURSOR_KEY));
}

export async function saveGmailCursor(store: KvStore, cursor: GmailCursor): Promise<void> {
  await store.set(GMAIL_CURSOR_KEY, cursor);
}
