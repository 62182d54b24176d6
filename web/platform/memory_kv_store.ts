// The key-value store in memory: it keeps the very values stored and hands them back.

import { EntryMapKvStore, type MapEntry } from './entry_map_kv_store';
import type { Clock } from './kv_store';

export class MemoryKvStore extends EntryMapKvStore {
  constructor(options: { now?: Clock } = {}) {
    const entries = new Map<string, MapEntry>();
    super('memory', { read: () => entries, write: () => {} }, options.now ?? Date.now);
  }
}
