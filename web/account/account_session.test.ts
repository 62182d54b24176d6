// @vitest-environment node
// The account session against an account service stand-in inside the test: tokens signed
// here with jose keys, the key set served as JSON, the session credential checked the way the
// service checks it. The platform is the real browser-preview platform, so the credential
// reaches the stand-in as a header.
import { exportJWK, generateKeyPair, SignJWT, type CryptoKey, type JWK, type JWTPayload } from 'jose';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { PlatformError } from '../platform/errors';
import type { Platform } from '../platform/platform';
import { createWebPlatform } from '../platform/web_platform';
import { AccountSession, GmailAccessTokenError, SIGN_OUT_REQUEST_MS } from './account_session';
import { CLAIMS_CACHE_KEY } from './claims';

const BASE = 'https://127.0.0.1:8787';
const NOW = 1_800_000_000; // seconds

interface SigningKey {
  kid: string;
  privateKey: CryptoKey;
  jwk: JWK;
}

async function signingKey(kid: string, extra: Partial<JWK> = {}): Promise<SigningKey> {
  const { privateKey, publicKey } = await generateKeyPair('ES256', { extractable: true });
  return { kid, privateKey, jwk: { ...(await exportJWK(publicKey)), kid, use: 'sig', alg: 'ES256', ...extra } };
}

let keyA: SigningKey;
let keyB: SigningKey;
beforeAll(async () => {
  [keyA, keyB] = await Promise.all([signingKey('key-a'), signingKey('key-b')]);
});

function claimsFor(overrides: Record<string, unknown> = {}): JWTPayload {
  return {
    iss: BASE,
    aud: 'tolvan-gate',
    sub: 'acct_1',
    email: 'ada@example.test',
    name: 'Ada Lovelace',
    org: 'Analytical Engines',
    ent: { plan: 'pro' },
    iat: NOW - 10,
    exp: NOW + 3600,
    ...overrides,
  };
}

async function sign(payload: JWTPayload, key: SigningKey = keyA, header: Record<string, unknown> = {}): Promise<string> {
  return new SignJWT(payload).setProtectedHeader({ alg: 'ES256', kid: key.kid, ...header }).sign(key.privateKey);
}

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

// The account service stand-in: each route answers from `service`, which tests change.
function accountService() {
  const service = {
    jwks: [] as JWK[],
    token: async (): Promise<Response> => Response.json({ token: await sign(claimsFor()) }),
    gmail: async (): Promise<Response> => Response.json({ accessToken: 'ya29.token' }),
    offline: false,
    calls: [] as string[],
    authorizations: [] as (string | null)[],
  };
  const transport = async (url: string, init: RequestInit): Promise<Response> => {
    if (service.offline) throw new TypeError('fetch failed');
    const path = url.slice(BASE.length);
    const authorization = (init.headers as Record<string, string>).Authorization ?? null;
    service.calls.push(`${init.method} ${path}`);
    service.authorizations.push(authorization);
    if (path === '/api/auth/jwks') return Response.json({ keys: service.jwks });
    if (authorization !== 'Bearer session-token') return Response.json({ error: 'invalid_session' }, { status: 401 });
    if (path === '/api/auth/token') return service.token();
    if (path === '/gmail/access-token') return service.gmail();
    if (path === '/api/auth/sign-out') return new Response(null, { status: 204 });
    return new Response('not found', { status: 404 });
  };
  return { service, transport };
}

async function setUp(options: { signedIn?: boolean } = {}) {
  const { service, transport } = accountService();
  service.jwks = [keyA.jwk];
  const secretsStorage = memoryStorage();
  const platform: Platform = createWebPlatform({ storage: secretsStorage, transport });
  if (options.signedIn ?? true) await platform.secrets.set('session', { kind: 'bearer', token: 'session-token' });
  const storage = memoryStorage();
  const clock = { now: NOW };
  const session = new AccountSession(platform, { cloudAuthUrl: `${BASE}/` }, { storage, clock: () => clock.now });
  return { service, platform, storage, clock, session };
}

const cachedRecord = (storage: ReturnType<typeof memoryStorage>) => {
  const text = storage.items.get(CLAIMS_CACHE_KEY);
  return text === undefined ? null : JSON.parse(text);
};

describe('refreshClaims', () => {
  it('verifies the token against the key set and caches the claims with the time', async () => {
    const { session, storage, service } = await setUp();
    const claims = await session.refreshClaims();
    expect(claims).toMatchObject({ sub: 'acct_1', email: 'ada@example.test', org: 'Analytical Engines', name: 'Ada Lovelace' });
    expect(cachedRecord(storage)).toEqual({ claims, cachedAt: NOW * 1000 });
    expect(session.claims()).toEqual(claims);
    expect(service.calls).toEqual(['GET /api/auth/token', 'GET /api/auth/jwks']);
    // The key set is fetched without the session credential.
    expect(service.authorizations).toEqual(['Bearer session-token', null]);
  });

  it.each([
    { name: 'a wrong audience', token: () => sign(claimsFor({ aud: 'someone-else' })) },
    { name: 'a wrong issuer', token: () => sign(claimsFor({ iss: 'https://accounts.evil.test' })) },
    { name: 'the issuer with a trailing slash', token: () => sign(claimsFor({ iss: `${BASE}/` })) },
    { name: 'an expiry equal to now (no tolerance)', token: () => sign(claimsFor({ exp: NOW })) },
    { name: 'a not-before one second ahead', token: () => sign(claimsFor({ nbf: NOW + 1 })) },
    { name: 'a signature by a key outside the set', token: () => sign(claimsFor(), keyB) },
    { name: 'a kid naming another key of the set', token: () => sign(claimsFor(), { ...keyB, kid: 'key-a' }) },
    { name: 'a payload that is not a claims record (no email)', token: () => sign(claimsFor({ email: undefined })) },
    { name: 'a payload whose ent is null', token: () => sign(claimsFor({ ent: null })) },
  ])('answers null for $name and keeps the cache', async ({ token }) => {
    const { session, storage, service } = await setUp();
    const previous = await session.refreshClaims();
    const text = await token();
    service.token = async () => Response.json({ token: text });
    expect(await session.refreshClaims()).toBeNull();
    expect(cachedRecord(storage)?.claims).toEqual(previous);
  });

  it.each([
    { name: 'a key for encryption', jwk: () => ({ ...keyA.jwk, use: 'enc' }) },
    { name: 'key_ops without "verify"', jwk: () => ({ ...keyA.jwk, key_ops: ['sign'] }) },
    { name: 'a key on another curve name', jwk: () => ({ ...keyA.jwk, crv: 'P-384' }) },
  ])('refuses $name', async ({ jwk }) => {
    const { session, service } = await setUp();
    service.jwks = [jwk() as JWK];
    expect(await session.refreshClaims()).toBeNull();
  });

  it('accepts a key without use or key_ops, and a token whose audience array holds the audience', async () => {
    const { session, service } = await setUp();
    const { use: _use, alg: _alg, ...bare } = keyA.jwk;
    service.jwks = [keyB.jwk, bare];
    service.token = async () => Response.json({ token: await sign(claimsFor({ aud: ['other', 'tolvan-gate'] })) });
    expect(await session.refreshClaims()).toMatchObject({ aud: ['other', 'tolvan-gate'] });
  });

  it('reads an absent org as null, in what it answers and what it caches', async () => {
    const { session, service, storage } = await setUp();
    service.token = async () => Response.json({ token: await sign(claimsFor({ org: undefined })) });
    expect(await session.refreshClaims()).toMatchObject({ org: null });
    expect(cachedRecord(storage).claims.org).toBeNull();
    expect(session.claims()).toMatchObject({ email: 'ada@example.test', org: null });
  });

  it('a token signed with a key missing from the cached set verifies after one key-set refetch', async () => {
    const { session, service } = await setUp();
    await session.refreshClaims(); // caches the set holding key A only
    service.jwks = [keyA.jwk, keyB.jwk]; // the service rotates in key B
    service.token = async () => Response.json({ token: await sign(claimsFor({ sub: 'rotated' }), keyB) });
    service.calls.length = 0;
    expect(await session.refreshClaims()).toMatchObject({ sub: 'rotated' });
    expect(service.calls).toEqual(['GET /api/auth/token', 'GET /api/auth/jwks']);
  });

  it.each([
    { name: '500 keeps the cache', status: 500, kept: true },
    { name: '503 keeps the cache', status: 503, kept: true },
    { name: '401 clears the cache', status: 401, kept: false },
  ])('$name', async ({ status, kept }) => {
    const { session, service, storage } = await setUp();
    await session.refreshClaims();
    service.token = async () => Response.json({ error: 'x' }, { status });
    expect(await session.refreshClaims()).toBeNull();
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(kept);
  });

  it.each([
    { name: 'a body that is not JSON', body: 'not json' },
    { name: 'a token that is not a string', body: '{"token":42}' },
  ])('answers null for $name', async ({ body }) => {
    const { session, service } = await setUp();
    service.token = async () => new Response(body, { status: 200 });
    expect(await session.refreshClaims()).toBeNull();
  });

  it('a missing session credential clears the cache; a network failure keeps it', async () => {
    const { session, service, storage, platform } = await setUp();
    await session.refreshClaims();
    service.offline = true;
    expect(await session.refreshClaims()).toBeNull();
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(true);
    service.offline = false;
    await platform.secrets.delete('session');
    expect(await session.refreshClaims()).toBeNull();
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(false);
  });

  it('a pass that began before sign-out does not write the claims back when it ends after it', async () => {
    const { session, service, storage } = await setUp();
    let answer!: () => void;
    const token = await sign(claimsFor());
    service.token = () => new Promise((resolve) => (answer = () => resolve(Response.json({ token }))));
    const pass = session.refreshClaims();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await session.signOut();
    answer();
    expect(await pass).toBeNull();
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(false);
  });
});

describe('ensureFreshClaims and the cache forms', () => {
  it.each([
    { age: 14, fetched: false },
    { age: 16, fetched: true },
    { age: 0, fetched: false },
    { age: -1, fetched: true }, // cached "in the future": the clock was moved back
  ])('a record $age minutes old is fetched again: $fetched', async ({ age, fetched }) => {
    const { session, service, storage } = await setUp();
    const old = { ...claimsFor({ sub: 'cached' }) };
    storage.items.set(CLAIMS_CACHE_KEY, JSON.stringify({ claims: old, cachedAt: NOW * 1000 - age * 60_000 }));
    const claims = await session.ensureFreshClaims();
    expect(service.calls.includes('GET /api/auth/token')).toBe(fetched);
    expect(claims?.sub).toBe(fetched ? 'acct_1' : 'cached');
  });

  it('reads bare claims (the older form) and refreshes them at the next check', async () => {
    const { session, service, storage } = await setUp();
    storage.items.set(CLAIMS_CACHE_KEY, JSON.stringify(claimsFor({ sub: 'bare' })));
    expect(session.claims()?.sub).toBe('bare');
    expect((await session.ensureFreshClaims())?.sub).toBe('acct_1');
    expect(service.calls).toContain('GET /api/auth/token');
  });

  it.each([
    ['not JSON', '{'],
    ['a record without cachedAt around invalid claims', JSON.stringify({ claims: { sub: 'x' } })],
    ['claims without ent', JSON.stringify({ claims: claimsFor({ ent: undefined }), cachedAt: 1 })],
    ['an array', '[]'],
  ])('reads %s as no claims', async (_name, text) => {
    const { session, storage } = await setUp();
    storage.items.set(CLAIMS_CACHE_KEY, text);
    expect(session.claims()).toBeNull();
  });
});

describe('gmailAccessToken', () => {
  it.each([
    { name: 'a token', signedIn: true, gmail: () => Response.json({ accessToken: 'ya29.a' }), result: 'ya29.a' },
    { name: 'no stored session', signedIn: false, gmail: null, error: 'not signed in' },
    { name: 'an unreachable service', signedIn: true, gmail: 'offline', error: 'could not reach the account service' },
    {
      name: 'a 403 with an error',
      signedIn: true,
      gmail: () => Response.json({ error: 'gmail not connected' }, { status: 403 }),
      error: 'Gmail access token request failed (gmail not connected)',
    },
    { name: 'a 403 without JSON', signedIn: true, gmail: () => new Response('<html>', { status: 403 }), error: 'Gmail access token request failed (HTTP 403)' },
    {
      name: 'a 2xx without accessToken',
      signedIn: true,
      gmail: () => Response.json({ token: 'x' }),
      error: 'Gmail access token response is missing accessToken',
    },
  ] as { name: string; signedIn: boolean; gmail: (() => Response) | 'offline' | null; result?: string; error?: string }[])(
    '$name',
    async ({ signedIn, gmail, result, error }) => {
      const { session, service } = await setUp({ signedIn });
      if (gmail === 'offline') service.offline = true;
      else if (typeof gmail === 'function') service.gmail = async () => gmail();
      const outcome = await session.gmailAccessToken().then(
        (token) => ({ token }),
        (failure: unknown) => ({ failure }),
      );
      if (error === undefined) expect(outcome).toEqual({ token: result });
      else {
        expect((outcome as { failure: unknown }).failure).toBeInstanceOf(GmailAccessTokenError);
        expect((outcome as { failure: Error }).failure).toMatchObject({ name: 'GmailAccessTokenError', message: error });
      }
    },
  );
});

describe('signOut', () => {
  it('signs out locally when the service does not answer within the bound', async () => {
    vi.useFakeTimers();
    try {
      const { session, platform } = await setUp();
      const fetch = platform.fetch.bind(platform);
      platform.fetch = (request) => (request.url.endsWith('/api/auth/sign-out') ? new Promise<Response>(() => {}) : fetch(request));
      const done = session.signOut();
      await vi.advanceTimersByTimeAsync(SIGN_OUT_REQUEST_MS);
      await done;
      expect(await platform.secrets.status('session')).toEqual({ configured: false });
    } finally {
      vi.useRealTimers();
    }
  });

  it('tells the service first, with the credential, then deletes the secret and clears the cache', async () => {
    const { session, service, storage, platform } = await setUp();
    await session.refreshClaims();
    await session.signOut();
    expect(service.calls.at(-1)).toBe('POST /api/auth/sign-out');
    expect(service.authorizations.at(-1)).toBe('Bearer session-token');
    expect(await platform.secrets.status('session')).toEqual({ configured: false });
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(false);
  });

  it('when the service cannot be reached, still deletes the secret and clears the cache', async () => {
    const { session, service, storage, platform } = await setUp();
    await session.refreshClaims();
    service.offline = true;
    await session.signOut();
    expect(await platform.secrets.status('session')).toEqual({ configured: false });
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(false);
  });

  it('fails only for a failed deletion, after clearing the cache; a missing credential is success', async () => {
    const { session, storage, platform } = await setUp();
    await session.refreshClaims();
    const locked = new PlatformError('transport', 'the keychain is locked');
    platform.secrets.delete = async () => {
      throw locked;
    };
    await expect(session.signOut()).rejects.toBe(locked);
    expect(storage.items.has(CLAIMS_CACHE_KEY)).toBe(false);
    platform.secrets.delete = async () => {
      throw new PlatformError('credential_missing', 'credential_missing: no stored credential "session"');
    };
    await expect(session.signOut()).resolves.toBeUndefined();
  });
});
