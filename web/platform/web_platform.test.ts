import { describe, expect, it, vi } from 'vitest';
import { MemoryKvStore } from './memory_kv_store';
import { applyCredentialHeader, createWebPlatform, StubRuntime } from './web_platform';
import { WebSessionKvStore } from './web_session_kv_store';

function storageFake() {
  const items = new Map<string, string>();
  return { items, getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) };
}

describe('applyCredentialHeader', () => {
  it.each([
    [{ kind: 'bearer', token: 't0k' }, { Authorization: 'Bearer t0k' }],
    [{ kind: 'bearer', token: 't0k', header: 'x-api-key', scheme: '' }, { 'x-api-key': 't0k' }],
    [{ kind: 'bearer', token: 't0k', scheme: 'Token' }, { Authorization: 'Token t0k' }],
    [{ kind: 'anything', token: 't0k', header: 'X-Key' }, { 'X-Key': 'Bearer t0k' }],
  ])('%o sets %o', (credential, expected) => {
    expect(applyCredentialHeader({}, credential)).toEqual(expected);
  });
});

describe('the browser preview platform', () => {
  it('keeps secrets in memory only: nothing reaches session storage, and another page has none', async () => {
    const storage = storageFake();
    const platform = createWebPlatform({ storage });
    expect(await platform.secrets.status('ai')).toEqual({ configured: false });
    await platform.secrets.set('ai', { kind: 'bearer', token: 'k' }, { provider: 'minimax' });
    expect(await platform.secrets.status('ai')).toEqual({ configured: true, meta: { provider: 'minimax' } });
    expect([...storage.items.values()].some((value) => value.includes('"k"'))).toBe(false);
    expect(await createWebPlatform({ storage }).secrets.status('ai')).toEqual({ configured: false });
    await platform.secrets.delete('ai');
    expect(await platform.secrets.status('ai')).toEqual({ configured: false });
  });

  it('without storage: secrets still work, the store is in memory', async () => {
    const platform = createWebPlatform({ storage: null });
    await platform.secrets.set('ai', { kind: 'bearer', token: 'k' });
    expect(await platform.secrets.status('ai')).toEqual({ configured: true, meta: {} });
    await expect(platform.secrets.delete('ai')).resolves.toBeUndefined();
    expect(platform.store).toBeInstanceOf(MemoryKvStore);
    expect(createWebPlatform({ storage: storageFake() }).store).toBeInstanceOf(WebSessionKvStore);
  });

  it('applies a stored credential to a fetch, and rejects credential_missing for an unknown name', async () => {
    const transport = vi.fn(async () => new Response('ok'));
    const platform = createWebPlatform({ storage: storageFake(), transport });
    await platform.secrets.set('ai', { kind: 'bearer', token: 'k', header: 'x-api-key', scheme: '' });
    await platform.fetch({ url: 'https://api.test/', method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}', credential: 'ai' });
    expect(transport).toHaveBeenCalledWith('https://api.test/', {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-api-key': 'k' },
      body: '{}',
    });
    await expect(platform.fetch({ url: 'https://api.test/', credential: 'ses"sion' })).rejects.toMatchObject({
      code: 'credential_missing',
      message: 'no stored credential "ses\\"sion"',
    });
    await platform.fetch({ url: 'https://api.test/plain' });
    expect(transport).toHaveBeenLastCalledWith('https://api.test/plain', { method: 'GET', headers: {} });
  });

  it('has a stub runtime, opens links, and a sign-in that does nothing without an authorize URL', async () => {
    const openUrl = vi.fn();
    const platform = createWebPlatform({ storage: null, openUrl });
    const runtime = platform.runtime as StubRuntime;
    await runtime.start('ai');
    await runtime.reconfigure();
    expect(runtime.started).toEqual(['ai', undefined]);
    await expect(runtime.baseUrl()).rejects.toMatchObject({ code: 'not_ready', message: 'stub runtime has no baseUrl configured' });
    expect(await new StubRuntime('http://127.0.0.1:9').baseUrl()).toBe('http://127.0.0.1:9');
    await platform.startLogin('signin');
    expect(openUrl).not.toHaveBeenCalled();
    await platform.openExternal('https://example.com/');
    expect(openUrl).toHaveBeenCalledWith('https://example.com/');
    const withAuthorize = createWebPlatform({ storage: null, openUrl, authorizeUrl: (mode) => `https://accounts.test/authorize/begin?mode=${mode}` });
    await withAuthorize.startLogin('signup');
    expect(openUrl).toHaveBeenLastCalledWith('https://accounts.test/authorize/begin?mode=signup');
    await expect(platform.onSignedIn(() => {})()).resolves.toBeUndefined();
  });
});
