import { describe, expect, it, vi } from 'vitest';
import { loadAccountConfig } from './account_config';
import type { AccountSession } from './account_session';
import { getAccountSession, sharedSession } from './session_instance';

describe('loadAccountConfig', () => {
  it.each([
    { name: 'the host answer', invoke: async () => ({ cloudAuthUrl: 'https://accounts.test//' }), fallbackUrl: undefined, url: 'https://accounts.test' },
    {
      name: 'the fallback when the call fails',
      invoke: async () => {
        throw new Error('unknown command');
      },
      fallbackUrl: '  https://dev.test/ ',
      url: 'https://dev.test',
    },
    { name: 'the fallback when the member is empty', invoke: async () => ({ cloudAuthUrl: '' }), fallbackUrl: 'https://dev.test', url: 'https://dev.test' },
    { name: 'the fallback when the answer is not an object', invoke: async () => 'https://x.test', fallbackUrl: 'https://dev.test', url: 'https://dev.test' },
    { name: 'no call at all', invoke: undefined, fallbackUrl: 'https://dev.test', url: 'https://dev.test' },
  ])('takes $name', async ({ invoke, fallbackUrl, url }) => {
    expect(await loadAccountConfig({ ...(invoke && { invoke }), ...(fallbackUrl !== undefined && { fallbackUrl }) })).toEqual({ cloudAuthUrl: url });
  });

  it.each([
    ['nothing', {}],
    ['a blank fallback', { fallbackUrl: '   ' }],
    [
      'a failing call',
      {
        invoke: async () => {
          throw new Error('x');
        },
      },
    ],
  ])('fails with %s', async (_name, options) => {
    await expect(loadAccountConfig(options)).rejects.toThrow('cloud auth URL is not configured');
  });
});

describe('the shared session', () => {
  it('concurrent first calls share one creation; later calls answer the same session', async () => {
    let finish!: (session: AccountSession) => void;
    const create = vi.fn(() => new Promise<AccountSession>((resolve) => (finish = resolve)));
    const get = sharedSession(create);
    const [a, b] = [get(), get()];
    const session = {} as AccountSession;
    finish(session);
    expect(await a).toBe(session);
    expect(await b).toBe(session);
    expect(await get()).toBe(session);
    expect(create).toHaveBeenCalledTimes(1);
  });

  it('forgets a failed creation, so the next call tries again', async () => {
    const create = vi
      .fn<() => Promise<AccountSession>>()
      .mockRejectedValueOnce(new Error('cloud auth URL is not configured'))
      .mockResolvedValueOnce({} as AccountSession);
    const get = sharedSession(create);
    const [a, b] = [get(), get()];
    await expect(a).rejects.toThrow('cloud auth URL is not configured');
    await expect(b).rejects.toThrow('cloud auth URL is not configured');
    await expect(get()).resolves.toEqual({});
    expect(create).toHaveBeenCalledTimes(2);
  });

  it('cannot be created in the browser preview', async () => {
    await expect(getAccountSession()).rejects.toThrow('cloud auth URL is not configured');
  });
});
