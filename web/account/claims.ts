// The account's verified claims and their cache in the page's local storage, which survives
// restarts: a user once signed in counts as signed in at the next start, even offline.

export const CLAIMS_CACHE_KEY = 'vx.claims.v1';

export interface AccountClaims {
  sub: string;
  email: string;
  org: string | null;
  ent: Record<string, unknown>;
  iss: string;
  aud: string | string[];
  iat: number;
  exp: number;
  [member: string]: unknown;
}

export interface ClaimsRecord {
  claims: AccountClaims;
  /** Epoch milliseconds when the claims were stored; 0 for the older bare form. */
  cachedAt: number;
}

export type ClaimsStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The claims record in `value`, or null when it is not one. The one rule for what is cached
 * and what is read back: an absent `org` reads as null, every other member must be there.
 */
export function asClaims(value: unknown): AccountClaims | null {
  if (!isObject(value)) return null;
  const { sub, email, org, ent, iss, aud, iat, exp } = value;
  const audOk = typeof aud === 'string' || (Array.isArray(aud) && aud.every((entry) => typeof entry === 'string'));
  const ok =
    typeof sub === 'string' &&
    typeof email === 'string' &&
    (org === undefined || org === null || typeof org === 'string') &&
    isObject(ent) &&
    typeof iss === 'string' &&
    audOk &&
    typeof iat === 'number' &&
    typeof exp === 'number';
  return ok ? ({ ...value, org: org ?? null } as AccountClaims) : null;
}

function defaultStorage(): ClaimsStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Reads the cache entry: the wrapped form, else bare claims (cachedAt 0), else none. */
export function readClaimsRecord(storage: ClaimsStorage | null = defaultStorage()): ClaimsRecord | null {
  if (storage === null) return null;
  let parsed: unknown;
  try {
    const text = storage.getItem(CLAIMS_CACHE_KEY);
    if (text === null) return null;
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (isObject(parsed)) {
    const wrapped = asClaims(parsed.claims);
    if (wrapped !== null && typeof parsed.cachedAt === 'number') return { claims: wrapped, cachedAt: parsed.cachedAt };
  }
  const bare = asClaims(parsed);
  return bare === null ? null : { claims: bare, cachedAt: 0 };
}

/** The cached claims, or null: the route guard's "signed in". */
export function cachedClaims(storage: ClaimsStorage | null = defaultStorage()): AccountClaims | null {
  return readClaimsRecord(storage)?.claims ?? null;
}

// Generations per storage object: every clear moves it on, so a refresh that started before
// a sign-out cannot write the claims back after it.
const generations = new WeakMap<ClaimsStorage, number>();

export class ClaimsCache {
  constructor(readonly storage: ClaimsStorage | null = defaultStorage()) {}

  /** The current generation; a writer compares it with the one it saw when it started. */
  generation(): number {
    return this.storage === null ? 0 : (generations.get(this.storage) ?? 0);
  }

  read(): ClaimsRecord | null {
    return readClaimsRecord(this.storage);
  }

  /** Stores the record when the generation is still `seen`; answers whether it did. */
  write(record: ClaimsRecord, seen: number): boolean {
    if (this.storage === null || this.generation() !== seen) return false;
    try {
      this.storage.setItem(CLAIMS_CACHE_KEY, JSON.stringify(record));
      return true;
    } catch {
      return false; // storage full or denied: the claims stay uncached
    }
  }

  clear(): void {
    if (this.storage === null) return;
    generations.set(this.storage, this.generation() + 1);
    try {
      this.storage.removeItem(CLAIMS_CACHE_KEY);
    } catch {
      // nothing to remove
    }
  }
}
