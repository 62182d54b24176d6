// The front end's durable key-value state: keys are arrays of string segments, values are
// JSON, an entry may carry an absolute expiry in epoch milliseconds. Three backends share
// these semantics: SQL (the native host), web session storage and memory (browser preview).

import { PlatformError } from './errors';

export type JsonValue = null | boolean | number | string | JsonValue[] | { [member: string]: JsonValue };

export type KvKey = readonly string[];

export interface KvSetOptions {
  /** The entry expires this many milliseconds after now; absent or null: never. */
  expireInMs?: number | null;
}

export interface KvEntry {
  key: string[];
  value: unknown;
}

export interface KvStore {
  /** The value, or null when absent or expired. */
  get<T = unknown>(key: KvKey): Promise<T | null>;
  /** Stores the value, replacing any entry under the key, expiry included. */
  set(key: KvKey, value: unknown, options?: KvSetOptions): Promise<void>;
  delete(key: KvKey): Promise<void>;
  /** The value, removing the entry; null when absent or expired. */
  take<T = unknown>(key: KvKey): Promise<T | null>;
  /** The live entries whose key is strictly longer than `prefix` and starts with it. */
  list(prefix: KvKey): Promise<KvEntry[]>;
}

export type Clock = () => number;

/** The stored form of a key: the compact JSON text of its segments. */
export function encodeKey(key: KvKey): string {
  return JSON.stringify(key);
}

/** The segments of a stored key, or null when the text is not a JSON array of strings. */
export function decodeKey(text: string): string[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return Array.isArray(parsed) && parsed.every((segment) => typeof segment === 'string') ? parsed : null;
}

/** True when `key` is strictly longer than `prefix` and its first segments equal it, whole. */
export function isUnderPrefix(key: readonly string[], prefix: KvKey): boolean {
  return key.length > prefix.length && prefix.every((segment, index) => key[index] === segment);
}

/** Expired when the current time has reached the expiry time. */
export function isExpired(expiresAt: number | null | undefined, now: number): boolean {
  return typeof expiresAt === 'number' && now >= expiresAt;
}

/** The absolute expiry for `options` at `now`, or null for never. */
export function expiryFor(options: KvSetOptions | undefined, now: number): number | null {
  const ms = options?.expireInMs;
  return typeof ms === 'number' ? now + ms : null;
}

export type StoreLabel = 'sql' | 'memory' | 'web-session';

/**
 * Runs one store operation: a `PlatformError` passes unchanged, any other failure becomes a
 * "store" error whose message is the backend label, ": " and the failure's message (its
 * string form when it is not an error object). The original failure is kept as the cause.
 */
export async function withStoreErrors<T>(label: StoreLabel, operation: () => Promise<T> | T): Promise<T> {
  try {
    return await operation();
  } catch (failure) {
    if (failure instanceof PlatformError) throw failure;
    const text = failure instanceof Error ? failure.message : String(failure);
    throw new PlatformError('store', `${label}: ${text}`, { cause: failure });
  }
}

/** True for a store failure caused by a stored value that is no longer valid JSON. */
export function isUnreadableValue(failure: unknown): boolean {
  return failure instanceof PlatformError && failure.code === 'store' && failure.cause instanceof SyntaxError;
}
