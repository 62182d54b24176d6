// The key-value store of the browser preview: one session-storage item holding a JSON object
// that maps each encoded key to {value, expiresAt}.

import { EntryMapKvStore, type MapEntry } from './entry_map_kv_store';
import type { Clock } from './kv_store';

export const WEB_SESSION_STORE_KEY = 'vx.dev.store.v1';

export type SessionStorageLike = Pick<Storage, 'getItem' | 'setItem'>;

function readDocument(storage: SessionStorageLike): Map<string, MapEntry> {
  const entries = new Map<string, MapEntry>();
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(WEB_SESSION_STORE_KEY) ?? '{}');
  } catch {
    return entries; // unreadable JSON counts as an empty document
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return entries;
  for (const [encoded, raw] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof raw !== 'object' || raw === null) continue;
    const { value, expiresAt } = raw as { value?: unknown; expiresAt?: unknown };
    entries.set(encoded, { value: value ?? null, expiresAt: typeof expiresAt === 'number' ? expiresAt : null });
  }
  return entries;
}

export class WebSessionKvStore extends EntryMapKvStore {
  constructor(storage: SessionStorageLike, options: { now?: Clock } = {}) {
    super(
      'web-session',
      {
        read: () => readDocument(storage),
        write: (entries) => storage.setItem(WEB_SESSION_STORE_KEY, JSON.stringify(Object.fromEntries(entries))),
      },
      options.now ?? Date.now,
    );
  }
}
