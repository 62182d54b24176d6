// Verification of the account service's signed claims token against its published key set.

import { createLocalJWKSet, jwtVerify, type JSONWebKeySet, type JWTPayload } from 'jose';

export const AUDIENCE = 'tolvan-gate';

export type KeySet = ReturnType<typeof createLocalJWKSet>;

export interface VerifyOptions {
  /** The key set to verify with. */
  keys: KeySet;
  /** The cloud base URL: the issuer the token must name exactly. */
  issuer: string;
  audience: string;
  /** The current time in whole seconds since the epoch. */
  nowSeconds: number;
}

/** Builds a key set from a fetched JWK Set; throws when the set is malformed. */
export function keySetFrom(jwks: unknown): KeySet {
  return createLocalJWKSet(jwks as JSONWebKeySet);
}

/**
 * Verifies a compact JWS as a JWT: ES256 only; the key chosen by `kid` among the set's EC
 * P-256 keys whose `use` is "sig" or absent and whose `key_ops` allow "verify"; the issuer
 * exactly; the audience equal to or among `aud`; `exp` later than now and `nbf` not later,
 * with no tolerance. Answers the payload, or null on any failure.
 */
export async function verifySessionToken(token: string, options: VerifyOptions): Promise<JWTPayload | null> {
  try {
    const { payload } = await jwtVerify(token, options.keys, {
      algorithms: ['ES256'],
      issuer: options.issuer,
      audience: options.audience,
      clockTolerance: 0,
      currentDate: new Date(options.nowSeconds * 1000),
    });
    return payload;
  } catch {
    return null;
  }
}
