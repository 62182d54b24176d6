// The host's SQL facility: SQLite databases named by URL ("sqlite:orvex-state.db") whose
// migrations the host applies when the page first loads them. Statements take positional
// values ($1, $2, …) that are bound, never spliced into the text.

import { nativeHost, type HostApi } from './host';

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface Database {
  readonly url: string;
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
  select<Row = Record<string, unknown>>(query: string, values?: unknown[]): Promise<Row[]>;
  close(): Promise<void>;
}

/** Loads (opening and migrating when needed) the database at `url`. */
export async function loadDatabase(url: string, host: HostApi | null = nativeHost()): Promise<Database> {
  if (host === null) throw new Error('the host SQL facility is not available');
  const db = (await host.invoke('plugin:sql|load', { db: url })) as string;
  return {
    url: db,
    execute: (query, values = []) => host.invoke('plugin:sql|execute', { db, query, values }) as Promise<ExecuteResult>,
    select: <Row>(query: string, values: unknown[] = []) => host.invoke('plugin:sql|select', { db, query, values }) as Promise<Row[]>,
    close: async () => {
      await host.invoke('plugin:sql|close', { db });
    },
  };
}
