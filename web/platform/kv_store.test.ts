// @vitest-environment node
// The key-value semantics, run against all three backends from one table. The SQL backend
// runs on a real SQLite (compiled to WebAssembly) with the host's migration and the host's
// binding rule ("$N" is the N-th value).
import initSqlJs from 'sql.js';
import { beforeAll, describe, expect, it } from 'vitest';
import { PlatformError } from './errors';
import { encodeKey, type KvStore } from './kv_store';
import { MemoryKvStore } from './memory_kv_store';
import { KV_STATEMENTS, SqlKvStore, STATE_DB_URL, type SqlDatabase } from './sql_kv_store';
import { KV_MIGRATION, runSql as run } from '../test_support/sqlite_kv_store';
import { WEB_SESSION_STORE_KEY, WebSessionKvStore } from './web_session_kv_store';

let SQL: Awaited<ReturnType<typeof initSqlJs>>;
beforeAll(async () => {
  SQL = await initSqlJs();
});

interface Backend {
  store: KvStore;
  clock: { now: number };
  /** A new store over the same data, as after a restart (null: the data does not survive). */
  restart: (() => KvStore) | null;
  /** Puts a raw entry (key text, value text) beside the store's own, or null when impossible. */
  putRaw: ((keyText: string, valueText: string, expiresAt: number | null) => void) | null;
  /** The stored keys, as encoded. */
  keys: () => string[] | Promise<string[]>;
  copies: boolean;
  label: string;
}

function sqlBackend(options: { failOpens?: number } = {}) {
  const db = new SQL.Database();
  run(db, KV_MIGRATION);
  const clock = { now: 1_000_000 };
  const statements: string[] = [];
  let opens = 0;
  let failOpens = options.failOpens ?? 0;
  const open = async (url: string): Promise<SqlDatabase> => {
    opens += 1;
    expect(url).toBe(STATE_DB_URL);
    if (failOpens > 0) {
      failOpens -= 1;
      throw new Error('not_ready: database not available yet');
    }
    return {
      execute: async (query, values) => {
        statements.push(query);
        run(db, query, values);
        return { rowsAffected: db.getRowsModified(), lastInsertId: 0 };
      },
      select: async <Row>(query: string, values?: unknown[]) => {
        statements.push(query);
        return run(db, query, values) as Row[];
      },
    };
  };
  const make = () => new SqlKvStore(open, () => clock.now);
  const backend: Backend = {
    store: make(),
    clock,
    restart: make,
    putRaw: (key, value, expiresAt) => run(db, 'INSERT INTO kv VALUES ($1, $2, $3)', [key, value, expiresAt]),
    keys: () => run(db, 'SELECT key FROM kv').map((row) => String(row.key)),
    copies: true,
    label: 'sql',
  };
  return { ...backend, statements, opens: () => opens };
}

function memoryBackend(): Backend {
  const clock = { now: 1_000_000 };
  const store = new MemoryKvStore({ now: () => clock.now });
  return {
    store,
    clock,
    restart: null,
    putRaw: null,
    // The memory map has no raw view: its live entries stand for what it holds.
    keys: async () => (await store.list([])).map((entry) => encodeKey(entry.key)),
    copies: false,
    label: 'memory',
  };
}

function sessionStorageFake(options: { full?: boolean } = {}) {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      if (options.full) throw new Error('QuotaExceededError: storage is full');
      items.set(key, value);
    },
  };
}

function webSessionBackend(): Backend {
  const clock = { now: 1_000_000 };
  const storage = sessionStorageFake();
  const make = () => new WebSessionKvStore(storage, { now: () => clock.now });
  const documentOf = (): Record<string, unknown> => JSON.parse(storage.items.get(WEB_SESSION_STORE_KEY) ?? '{}');
  return {
    store: make(),
    clock,
    restart: make,
    putRaw: (key, value, expiresAt) => {
      let parsed: unknown;
      try {
        parsed = JSON.parse(value);
      } catch {
        parsed = value;
      }
      storage.items.set(WEB_SESSION_STORE_KEY, JSON.stringify({ ...documentOf(), [key]: { value: parsed, expiresAt } }));
    },
    keys: () => Object.keys(documentOf()),
    copies: true,
    label: 'web-session',
  };
}

async function storedKeys(backend: Backend): Promise<string[]> {
  return (await backend.keys()).sort();
}

const backends: [string, () => Backend][] = [
  ['sql', () => sqlBackend()],
  ['memory', memoryBackend],
  ['web-session', webSessionBackend],
];

describe.each(backends)('%s store', (_name, makeBackend) => {
  it('stores, replaces and deletes JSON values; deleting an absent key is no error', async () => {
    const { store } = makeBackend();
    const value = { email: 'ada@example.test', tags: ['a', 'b'], n: 1.5, ok: true, none: null };
    await store.set(['onboarding', 'step', 'register'], value);
    expect(await store.get(['onboarding', 'step', 'register'])).toEqual(value);
    await store.set(['onboarding', 'step', 'register'], 'replaced');
    expect(await store.get(['onboarding', 'step', 'register'])).toBe('replaced');
    await store.delete(['onboarding', 'step', 'register']);
    await store.delete(['onboarding', 'step', 'register']);
    expect(await store.get(['onboarding', 'step', 'register'])).toBeNull();
  });

  it('hands back copies, except the memory store, which hands back the very object', async () => {
    const backend = makeBackend();
    const value = { count: 1 };
    await backend.store.set(['tenant', 'ingestion'], value);
    value.count = 2;
    const read = await backend.store.get<{ count: number }>(['tenant', 'ingestion']);
    expect(read?.count).toBe(backend.copies ? 1 : 2);
    expect(read === value).toBe(!backend.copies);
  });

  it.each([
    { name: 'expireInMs 0 is expired at once', expireInMs: 0, advance: 0, live: false },
    { name: 'one millisecond before the expiry', expireInMs: 1000, advance: 999, live: true },
    { name: 'at the expiry time', expireInMs: 1000, advance: 1000, live: false },
    { name: 'expireInMs null never expires', expireInMs: null, advance: 10 ** 12, live: true },
  ])('expiry: $name', async ({ expireInMs, advance, live }) => {
    const backend = makeBackend();
    await backend.store.set(['cache', 'k'], 'v', { expireInMs });
    backend.clock.now += advance;
    expect(await backend.store.get(['cache', 'k'])).toBe(live ? 'v' : null);
    // An expired entry read by get is removed.
    expect(await storedKeys(backend)).toEqual(live ? ['["cache","k"]'] : []);
  });

  it('replaces the expiry with the value: a later set without one never expires', async () => {
    const backend = makeBackend();
    await backend.store.set(['k'], 1, { expireInMs: 10 });
    await backend.store.set(['k'], 2);
    backend.clock.now += 1_000;
    expect(await backend.store.get(['k'])).toBe(2);
  });

  it('lists whole-segment prefix matches that are strictly longer, skipping expired entries', async () => {
    const { store, clock } = makeBackend();
    await store.set(['onboarding'], 'exact key: never listed under its own prefix');
    await store.set(['onboarding', 'revealed'], true);
    await store.set(['onboarding', 'progress', 'welcome'], 'done');
    await store.set(['onboarding', 'step', 'identity'], { user_name: 'Ada' });
    await store.set(['onboarding', 'progress', 'ai'], 'done', { expireInMs: 5 });
    await store.set(['onboardingX', 'other'], 1);
    await store.set(['tenant', 'runbook'], '# Runbook');
    clock.now += 5;

    const listed = (await store.list(['onboarding'])).map((entry) => entry.key.join('/')).sort();
    expect(listed).toEqual(['onboarding/progress/welcome', 'onboarding/revealed', 'onboarding/step/identity']);
    // Segments compare whole: the first letters of "runbook" match nothing.
    expect(await store.list(['tenant', 'run'])).toEqual([]);
    expect(await store.list(['tenant'])).toEqual([{ key: ['tenant', 'runbook'], value: '# Runbook' }]);
    expect((await store.list([])).length).toBe(6);
  });

  it('takes a value once; an absent or expired key answers null', async () => {
    const backend = makeBackend();
    await backend.store.set(['pending', 'state'], { nonce: 'n1' });
    await backend.store.set(['pending', 'old'], 'x', { expireInMs: 1 });
    await backend.store.set(['keep'], 'kept');
    backend.clock.now += 1;
    expect(await backend.store.take(['pending', 'state'])).toEqual({ nonce: 'n1' });
    expect(await backend.store.take(['pending', 'state'])).toBeNull();
    expect(await backend.store.take(['pending', 'old'])).toBeNull();
    expect(await backend.store.take(['absent'])).toBeNull();
    expect(await storedKeys(backend)).toEqual(['["keep"]']);
  });
});

describe('corrupt rows', () => {
  it.each([
    ['sql', () => sqlBackend()],
    ['web-session', webSessionBackend],
  ] as [string, () => Backend][])('%s: list skips keys that are not arrays of strings', async (_label, makeBackend) => {
    const backend = makeBackend();
    await backend.store.set(['tenant', 'runbook'], 'fine');
    backend.putRaw!('not a key', '"value"', null);
    backend.putRaw!('{"tenant":1}', '"value"', null);
    backend.putRaw!('["tenant",7]', '"value"', null);
    expect(await backend.store.list(['tenant'])).toEqual([{ key: ['tenant', 'runbook'], value: 'fine' }]);
  });

  it('sql: list skips a value that is not JSON; get and take of it fail as "store" with the "sql" label', async () => {
    const backend = sqlBackend();
    await backend.store.set(['tenant', 'runbook'], 'fine');
    backend.putRaw!('["tenant","broken"]', '{not json', null);
    expect(await backend.store.list(['tenant'])).toEqual([{ key: ['tenant', 'runbook'], value: 'fine' }]);
    for (const read of [() => backend.store.get(['tenant', 'broken']), () => backend.store.take(['tenant', 'broken'])]) {
      const failure = await read().catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(PlatformError);
      expect(failure).toMatchObject({ name: 'PlatformError', code: 'store' });
      expect((failure as Error).message).toMatch(/^sql: .*JSON/);
    }
  });
});

describe('SqlKvStore', () => {
  it('uses only its seven statements', async () => {
    const backend = sqlBackend();
    await backend.store.set(['a'], 1, { expireInMs: 0 });
    await backend.store.get(['a']);
    await backend.store.set(['b'], 1);
    await backend.store.take(['b']);
    await backend.store.delete(['c']);
    await backend.store.list(['x']);
    expect(new Set(backend.statements)).toEqual(new Set(Object.values(KV_STATEMENTS)));
  });

  it('opens once for concurrent first operations and sweeps expired rows before any read', async () => {
    const backend = sqlBackend();
    backend.putRaw!('["stale"]', '"gone"', backend.clock.now - 1);
    backend.putRaw!('["due-now"]', '"gone"', backend.clock.now);
    backend.putRaw!('["later"]', '"kept"', backend.clock.now + 1);
    backend.putRaw!('["forever"]', '"kept"', null);
    const [later, forever] = await Promise.all([backend.store.get(['later']), backend.store.get(['forever'])]);
    expect([later, forever]).toEqual(['kept', 'kept']);
    expect(backend.opens()).toBe(1);
    expect(backend.statements[0]).toBe(KV_STATEMENTS.sweep);
    expect(backend.statements.filter((query) => query === KV_STATEMENTS.sweep)).toHaveLength(1);
    expect(await storedKeys(backend)).toEqual(['["forever"]', '["later"]']);
  });

  it('after a restart, entries that expired while closed are gone before the first read', async () => {
    const backend = sqlBackend();
    await backend.store.set(['session', 'nonce'], 'n', { expireInMs: 60_000 });
    await backend.store.set(['onboarding', 'revealed'], true);
    backend.clock.now += 60_000;
    const restarted = backend.restart!();
    await restarted.delete(['unrelated']);
    expect(await storedKeys(backend)).toEqual(['["onboarding","revealed"]']);
    expect(await restarted.get(['onboarding', 'revealed'])).toBe(true);
  });

  it('forgets a failed open, so the next operation opens again', async () => {
    const backend = sqlBackend({ failOpens: 1 });
    const failure = await backend.store.set(['k'], 'v').catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: 'PlatformError', code: 'store', message: 'sql: not_ready: database not available yet' });
    await backend.store.set(['k'], 'v');
    expect(await backend.store.get(['k'])).toBe('v');
    expect(backend.opens()).toBe(2);
  });

  it('reports a value the database refuses as a "store" error', async () => {
    const backend = sqlBackend();
    await expect(backend.store.set(['k'], undefined)).rejects.toMatchObject({ code: 'store', message: expect.stringMatching(/^sql: .*NOT NULL/) });
  });
});

describe('WebSessionKvStore', () => {
  it('reads a corrupt document as empty and replaces it on the next write', async () => {
    const storage = sessionStorageFake();
    storage.items.set(WEB_SESSION_STORE_KEY, '{"broken":');
    const store = new WebSessionKvStore(storage);
    expect(await store.list([])).toEqual([]);
    await store.set(['onboarding', 'revealed'], true);
    expect(JSON.parse(storage.items.get(WEB_SESSION_STORE_KEY)!)).toEqual({
      '["onboarding","revealed"]': { value: true, expiresAt: null },
    });
  });

  it('fails as "store" with its label when the document cannot be written', async () => {
    const store = new WebSessionKvStore(sessionStorageFake({ full: true }));
    await expect(store.set(['k'], 'v')).rejects.toMatchObject({
      name: 'PlatformError',
      code: 'store',
      message: 'web-session: QuotaExceededError: storage is full',
    });
  });
});
