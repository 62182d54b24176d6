// The key-value store on the host's SQL facility: the `kv` table of "sqlite:orvex-state.db".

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
} from './kv_store';

export const STATE_DB_URL = 'sqlite:orvex-state.db';

/** What the store needs of an open database: positional values ($1, $2, …). */
export interface SqlDatabase {
  execute(query: string, values?: unknown[]): Promise<unknown>;
  select<Row = Record<string, unknown>>(query: string, values?: unknown[]): Promise<Row[]>;
}

export type OpenDatabase = (url: string) => Promise<SqlDatabase>;

export const KV_STATEMENTS = {
  sweep: 'DELETE FROM kv WHERE expires_at IS NOT NULL AND expires_at <= $1',
  get: 'SELECT value, expires_at FROM kv WHERE key = $1',
  set: 'INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3) ON CONFLICT(key) DO UPDATE SET value = $2, expires_at = $3',
  del: 'DELETE FROM kv WHERE key = $1',
  delExpired: 'DELETE FROM kv WHERE key = $1 AND expires_at IS NOT NULL AND expires_at <= $2',
  take: 'DELETE FROM kv WHERE key = $1 RETURNING value, expires_at',
  list: 'SELECT key, value, expires_at FROM kv',
} as const;

interface ValueRow {
  value: string;
  expires_at: number | null;
}

interface KeyedRow extends ValueRow {
  key: string;
}

export class SqlKvStore implements KvStore {
  // The one shared open (load, then sweep); forgotten when it fails so the next operation
  // starts again.
  private opening: Promise<SqlDatabase> | null = null;

  constructor(
    private readonly openDatabase: OpenDatabase,
    private readonly now: Clock = Date.now,
  ) {}

  private db(): Promise<SqlDatabase> {
    if (this.opening === null) {
      const opening = (async () => {
        const db = await this.openDatabase(STATE_DB_URL);
        await db.execute(KV_STATEMENTS.sweep, [this.now()]);
        return db;
      })();
      this.opening = opening;
      opening.catch(() => {
        if (this.opening === opening) this.opening = null;
      });
    }
    return this.opening;
  }

  get<T>(key: KvKey): Promise<T | null> {
    return withStoreErrors('sql', async () => {
      const db = await this.db();
      const encoded = encodeKey(key);
      const [row] = await db.select<ValueRow>(KV_STATEMENTS.get, [encoded]);
      if (row === undefined) return null;
      const now = this.now();
      if (isExpired(row.expires_at, now)) {
        // The delete tests the expiry again, so a row rewritten meanwhile survives.
        await db.execute(KV_STATEMENTS.delExpired, [encoded, now]);
        return null;
      }
      return JSON.parse(row.value) as T;
    });
  }

  set(key: KvKey, value: unknown, options?: KvSetOptions): Promise<void> {
    return withStoreErrors('sql', async () => {
      const db = await this.db();
      const expiresAt = expiryFor(options, this.now());
      await db.execute(KV_STATEMENTS.set, [encodeKey(key), JSON.stringify(value) ?? null, expiresAt]);
    });
  }

  delete(key: KvKey): Promise<void> {
    return withStoreErrors('sql', async () => {
      const db = await this.db();
      await db.execute(KV_STATEMENTS.del, [encodeKey(key)]);
    });
  }

  take<T>(key: KvKey): Promise<T | null> {
    return withStoreErrors('sql', async () => {
      const db = await this.db();
      // One statement: two concurrent takes of one key never both get the value.
      const [row] = await db.select<ValueRow>(KV_STATEMENTS.take, [encodeKey(key)]);
      if (row === undefined || isExpired(row.expires_at, this.now())) return null;
      return JSON.parse(row.value) as T;
    });
  }

  list(prefix: KvKey): Promise<KvEntry[]> {
    return withStoreErrors('sql', async () => {
      const db = await this.db();
      const rows = await db.select<KeyedRow>(KV_STATEMENTS.list);
      const now = this.now();
      const entries: KvEntry[] = [];
      for (const row of rows) {
        const key = decodeKey(row.key);
        if (key === null || !isUnderPrefix(key, prefix) || isExpired(row.expires_at, now)) continue;
        try {
          entries.push({ key, value: JSON.parse(row.value) });
        } catch {
          // A corrupt row is invisible to list.
        }
      }
      return entries;
    });
  }
}
