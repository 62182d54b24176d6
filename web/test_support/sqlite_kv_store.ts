// The SQL key-value store on a real SQLite (compiled to WebAssembly) with the host's kv table,
// for tests whose state must survive a restart the way it does in the app.
import initSqlJs, { type Database } from 'sql.js';
import { SqlKvStore } from '../platform/sql_kv_store';

/** The host's migration for the state database's key-value table. */
export const KV_MIGRATION = 'CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at INTEGER)';

/** Runs `query` with the host's binding rule ("$N" is the N-th value) and returns its rows. */
export function runSql(db: Database, query: string, values: unknown[] = []): Record<string, unknown>[] {
  const statement = db.prepare(query);
  try {
    const named: Record<string, unknown> = {};
    for (const [, index] of query.matchAll(/\$(\d+)/g)) named[`$${index}`] = values[Number(index) - 1] ?? null;
    statement.bind(named as never);
    const rows: Record<string, unknown>[] = [];
    while (statement.step()) rows.push(statement.getAsObject());
    return rows;
  } finally {
    statement.free();
  }
}

/** One database; each `start()` is a new store over it, as after a restart of the app. */
export async function sqliteKvDatabase(now: () => number = Date.now) {
  const db = new (await initSqlJs()).Database();
  runSql(db, KV_MIGRATION);
  const open = async () => ({
    execute: async (query: string, values?: unknown[]) => {
      runSql(db, query, values);
      return { rowsAffected: db.getRowsModified(), lastInsertId: 0 };
    },
    select: async <Row>(query: string, values?: unknown[]) => runSql(db, query, values) as Row[],
  });
  return { db, start: () => new SqlKvStore(open, now) };
}
