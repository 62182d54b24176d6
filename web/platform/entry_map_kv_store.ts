// The key-value semantics over a map of entries, shared by the memory and web-session
// backends. Reading an expired entry removes it at once; `list` follows the map's order.

import {
  decodeKey,
  encodeKey,
  expiryFor,
  isExpired,
  isUnderPrefix,
  withStoreErrors,
  type Clock,
  type KvEntry,
  type KvKey,
  type KvSetOptions,
  type KvStore,
  type StoreLabel,
} from './kv_store';

export interface MapEntry {
  value: unknown;
  expiresAt: number | null;
}

/** Where a backend keeps its entries: read the whole map, write it back as a whole. */
export interface EntryMapHolder {
  read(): Map<string, MapEntry>;
  write(entries: Map<string, MapEntry>): void;
}

export class EntryMapKvStore implements KvStore {
  constructor(
    private readonly label: StoreLabel,
    private readonly holder: EntryMapHolder,
    private readonly now: Clock,
  ) {}

  // Answers the live entry under `encoded`; removes it when it has expired.
  private live(entries: Map<string, MapEntry>, encoded: string, now: number): { entry: MapEntry | null; removed: boolean } {
    const entry = entries.get(encoded);
    if (entry === undefined) return { entry: null, removed: false };
    if (isExpired(entry.expiresAt, now)) {
      entries.delete(encoded);
      return { entry: null, removed: true };
    }
    return { entry, removed: false };
  }

  get<T>(key: KvKey): Promise<T | null> {
    return withStoreErrors(this.label, () => {
      const entries = this.holder.read();
      const { entry, removed } = this.live(entries, encodeKey(key), this.now());
      if (removed) this.holder.write(entries);
      return (entry?.value ?? null) as T | null;
    });
  }

  set(key: KvKey, value: unknown, options?: KvSetOptions): Promise<void> {
    return withStoreErrors(this.label, () => {
      const entries = this.holder.read();
      entries.set(encodeKey(key), { value, expiresAt: expiryFor(options, this.now()) });
      this.holder.write(entries);
    });
  }

  delete(key: KvKey): Promise<void> {
    return withStoreErrors(this.label, () => {
      const entries = this.holder.read();
      entries.delete(encodeKey(key));
      this.holder.write(entries);
    });
  }

  take<T>(key: KvKey): Promise<T | null> {
    return withStoreErrors(this.label, () => {
      const entries = this.holder.read();
      const encoded = encodeKey(key);
      const { entry, removed } = this.live(entries, encoded, this.now());
      if (entry !== null) entries.delete(encoded);
      if (entry !== null || removed) this.holder.write(entries);
      return (entry?.value ?? null) as T | null;
    });
  }

  list(prefix: KvKey): Promise<KvEntry[]> {
    return withStoreErrors(this.label, () => {
      const entries = this.holder.read();
      const now = this.now();
      const found: KvEntry[] = [];
      let removed = false;
      for (const [encoded, entry] of [...entries]) {
        const key = decodeKey(encoded);
        if (key === null || !isUnderPrefix(key, prefix)) continue;
        if (isExpired(entry.expiresAt, now)) {
          entries.delete(encoded);
          removed = true;
          continue;
        }
        found.push({ key, value: entry.value });
      }
      if (removed) this.holder.write(entries);
      return found;
    });
  }
}
