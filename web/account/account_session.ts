// The signed-in account as the front end sees it: verified claims fetched with the host-held
// session credential and cached in local storage, the Gmail access token, and sign-out.

import { isPlatformError } from '../platform/errors';
import type { Platform } from '../platform/platform';
import { withoutTrailingSlashes, type AccountConfig } from './account_config';
import { asClaims, ClaimsCache, type AccountClaims, type ClaimsStorage } from './claims';
import { AUDIENCE, keySetFrom, verifySessionToken, type KeySet } from './verify_token';

export const CLAIMS_FRESHNESS_MS = 15 * 60 * 1000;

/** How long a sign-out waits for the account service before it signs out locally. */
export const SIGN_OUT_REQUEST_MS = 5_000;

export class GmailAccessTokenError extends Error {
  override readonly name = 'GmailAccessTokenError';

  /** True when the account's session is gone (signed out, or refused): only signing in again helps. */
  constructor(
    message: string,
    readonly sessionLost = false,
  ) {
    super(message);
  }
}

async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

function member(value: unknown, name: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

export interface AccountSessionOptions {
  storage?: ClaimsStorage | null;
  /** Whole seconds since the epoch. */
  clock?: () => number;
}

export class AccountSession {
  readonly cloudBaseUrl: string;
  readonly audience: string;
  private readonly cache: ClaimsCache;
  private readonly clock: () => number;
  private keySet: KeySet | null = null;

  constructor(
    private readonly platform: Platform,
    config: AccountConfig,
    options: AccountSessionOptions = {},
  ) {
    this.cloudBaseUrl = withoutTrailingSlashes(config.cloudAuthUrl);
    this.audience = config.audience ?? AUDIENCE;
    this.cache = new ClaimsCache(options.storage);
    this.clock = options.clock ?? (() => Math.floor(Date.now() / 1000));
  }

  /** The cached claims, or null. */
  claims(): AccountClaims | null {
    return this.cache.read()?.claims ?? null;
  }

  private async keys(): Promise<KeySet> {
    if (this.keySet !== null) return this.keySet;
    const response = await this.platform.fetch({ url: `${this.cloudBaseUrl}/api/auth/jwks` });
    if (!response.ok) throw new Error(`could not fetch JWKS (${response.status})`);
    const keys = keySetFrom(await response.json());
    this.keySet = keys;
    return keys;
  }

  /** The verified payload of `token`, when it is also a valid claims record; else null. */
  async verifySessionToken(token: string): Promise<AccountClaims | null> {
    let keys: KeySet;
    try {
      keys = await this.keys();
    } catch {
      return null;
    }
    const payload = await verifySessionToken(token, {
      keys,
      issuer: this.cloudBaseUrl,
      audience: this.audience,
      nowSeconds: this.clock(),
    });
    return asClaims(payload);
  }

  /**
   * Fetches, verifies and caches fresh claims; null when that fails (the cache then stays,
   * except that a 401 or a missing session credential clears it).
   */
  async refreshClaims(): Promise<AccountClaims | null> {
    const generation = this.cache.generation();
    let response: Response;
    try {
      response = await this.platform.fetch({ url: `${this.cloudBaseUrl}/api/auth/token`, credential: 'session' });
    } catch (failure) {
      if (isPlatformError(failure, 'credential_missing')) this.cache.clear();
      return null;
    }
    if (response.status === 401) {
      this.cache.clear();
      return null;
    }
    if (!response.ok) return null;
    const token = member(await readJson(response), 'token');
    if (typeof token !== 'string') return null;

    let claims = await this.verifySessionToken(token);
    if (claims === null) {
      // The key may have rotated: fetch the key set once more.
      this.keySet = null;
      claims = await this.verifySessionToken(token);
    }
    if (claims === null) return null;
    // A sign-out (or any clear) since this pass began wins over what it fetched.
    if (!this.cache.write({ claims, cachedAt: this.clock() * 1000 }, generation)) return null;
    return claims;
  }

  /**
   * The cached claims when younger than `maxAgeMs`, else `refreshClaims`. A record cached "in
   * the future" (the clock was moved back) has no age that can be trusted: it is stale.
   */
  async ensureFreshClaims(maxAgeMs: number = CLAIMS_FRESHNESS_MS): Promise<AccountClaims | null> {
    const record = this.cache.read();
    const age = record === null ? -1 : this.clock() * 1000 - record.cachedAt;
    if (record !== null && age >= 0 && age < maxAgeMs) return record.claims;
    return this.refreshClaims();
  }

  /** A Gmail access token from the account service; never cached. */
  async gmailAccessToken(): Promise<string> {
    let response: Response;
    try {
      response = await this.platform.fetch({ url: `${this.cloudBaseUrl}/gmail/access-token`, credential: 'session' });
    } catch (failure) {
      const signedOut = isPlatformError(failure, 'credential_missing');
      throw new GmailAccessTokenError(signedOut ? 'not signed in' : 'could not reach the account service', signedOut);
    }
    const body = await readJson(response);
    if (!response.ok) {
      const error = member(body, 'error');
      const reason = typeof error === 'string' ? error : `HTTP ${response.status}`;
      throw new GmailAccessTokenError(`Gmail access token request failed (${reason})`, response.status === 401);
    }
    const token = member(body, 'accessToken');
    if (typeof token !== 'string') throw new GmailAccessTokenError('Gmail access token response is missing accessToken');
    return token;
  }

  /**
   * Signs out at the account service (it needs the credential, so it goes first), deletes the
   * local session secret, and clears the claims in every case. Fails only when the deletion
   * fails for a reason other than a missing credential, after the cache is cleared.
   */
  async signOut(): Promise<void> {
    const told = this.platform.fetch({
      url: `${this.cloudBaseUrl}/api/auth/sign-out`,
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{}',
      credential: 'session',
    });
    // The service is told, but not waited for without end: the local sign-out goes on after
    // a failure or once the bound has passed.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, SIGN_OUT_REQUEST_MS)));
    try {
      await Promise.race([told, bound]);
    } catch {
      // the server may be unreachable
    } finally {
      clearTimeout(timer);
    }
    told.catch(() => undefined);
    try {
      await this.platform.secrets.delete('session');
    } catch (failure) {
      if (!isPlatformError(failure, 'credential_missing')) throw failure;
    } finally {
      this.cache.clear();
    }
  }
}
