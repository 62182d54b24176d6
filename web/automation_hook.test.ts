// The automation hook hands a WebDriver client values, never the account session: whatever a
// client calls on it, and on whatever those calls answer, no Gmail access token comes back.
import { describe, expect, it, vi } from 'vitest';
import type { AccountClaims } from './account/claims';
import { automationHook, type AutomationSources } from './automation_hook';
import { MemoryKvStore } from './platform/memory_kv_store';

const TOKEN = 'ya29.live-gmail-token';
const claims: AccountClaims = {
  sub: 'acct_1',
  email: 'ada@example.test',
  org: null,
  ent: { plan: 'pro' },
  iss: 'https://cloud.test',
  aud: 'gate',
  iat: 1,
  exp: 2,
};

/** An account session as the page holds one: its claims, and a Gmail token on request. */
class Session {
  readonly gmailAccessToken = vi.fn(async () => TOKEN);
  readonly platform = { fetch: vi.fn(async () => Response.json({ accessToken: TOKEN })) };
  async refreshClaims(): Promise<AccountClaims> {
    return claims;
  }
}

function sources(session: Session): AutomationSources {
  return {
    store: new MemoryKvStore(),
    session: async () => session,
    cachedClaims: () => claims,
    timeSampleIngestion: async () => ({ ms: 1 }) as never,
    timeCapList: async () => ({ ms: 1 }) as never,
  };
}

/**
 * Everything a client reaches from `root`: members (own and inherited), and what every
 * function answers when called without arguments, to a few levels. Answers the strings seen.
 */
async function reach(root: unknown, depth = 4, seen = new Set<unknown>()): Promise<string[]> {
  if (typeof root === 'string') return [root];
  if (depth === 0 || root === null || (typeof root !== 'object' && typeof root !== 'function') || seen.has(root)) return [];
  seen.add(root);
  const found: string[] = [];
  if (typeof root === 'function') {
    let answer: unknown;
    try {
      answer = await root();
    } catch {
      answer = undefined;
    }
    found.push(...(await reach(answer, depth - 1, seen)));
  }
  const names = new Set<string>();
  for (
    let level: object | null = root as object;
    level !== null && level !== Object.prototype && level !== Function.prototype;
    level = Object.getPrototypeOf(level)
  ) {
    for (const name of Object.getOwnPropertyNames(level)) if (name !== 'constructor') names.add(name);
  }
  for (const name of names) {
    let member: unknown;
    try {
      member = (root as Record<string, unknown>)[name];
    } catch {
      continue;
    }
    found.push(...(await reach(typeof member === 'function' ? member.bind(root) : member, depth - 1, seen)));
  }
  return found;
}

describe('the automation hook', () => {
  it('carries the store, the claims and the timers, and nothing else', () => {
    expect(Object.keys(automationHook(sources(new Session()))).sort()).toEqual([
      'cachedClaims',
      'refreshClaims',
      'store',
      'timeCapList',
      'timeSampleIngestion',
    ]);
  });

  it('answers fresh claims as a plain copy', async () => {
    const refreshed = await automationHook(sources(new Session())).refreshClaims();
    expect(refreshed).toEqual(claims);
    expect(refreshed).not.toBe(claims);
  });

  it('leads a client to no Gmail access token, whatever it calls', async () => {
    const session = new Session();
    const strings = await reach(automationHook(sources(session)));
    expect(strings).toContain('ada@example.test'); // the walk does reach the claims
    expect(strings.filter((text) => text.includes(TOKEN))).toEqual([]);
    expect(session.gmailAccessToken).not.toHaveBeenCalled();
    expect(session.platform.fetch).not.toHaveBeenCalled();
  });
});
