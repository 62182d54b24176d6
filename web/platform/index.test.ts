import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeHostApi } from '../test_support/fake_host';

afterEach(() => {
  delete window.__ORVEX_INTERNALS__;
  delete window.orvex;
  vi.resetModules();
});

const host = (): OrvexHostApi => fakeHostApi(vi.fn(async () => 'http://127.0.0.1:4000'));

describe('the page platform', () => {
  it('is native when the host bridge is present at load', async () => {
    const bridge = host();
    window.__ORVEX_INTERNALS__ = bridge;
    vi.resetModules();
    const { platform, insideHost } = await import('./index');
    const { SqlKvStore: LoadedSqlKvStore } = await import('./sql_kv_store');
    expect(insideHost).toBe(true);
    expect(platform.store).toBeInstanceOf(LoadedSqlKvStore);
    // Calls go to the host's bridge.
    expect(await platform.runtime.baseUrl()).toBe('http://127.0.0.1:4000');
    expect(bridge.invoke).toHaveBeenCalledWith('runtime_base_url');
  });

  it('is the browser preview without the bridge', async () => {
    vi.resetModules();
    const { platform, insideHost } = await import('./index');
    const { WebSessionKvStore: LoadedWebSessionKvStore } = await import('./web_session_kv_store');
    expect(insideHost).toBe(false);
    expect(platform.store).toBeInstanceOf(LoadedWebSessionKvStore);
    window.orvex = host();
    await expect(platform.runtime.baseUrl()).rejects.toMatchObject({ code: 'not_ready' });
  });

  it.each([
    [true, true, 'native'],
    [true, false, 'native'],
    [false, false, 'preview'],
    [false, true, 'host-missing'],
  ] as const)('with the bridge %s in a production build %s the page is %s', async (bridge, production, kind) => {
    const { pageKind } = await import('./index');
    expect(pageKind(bridge, production)).toBe(kind);
  });
});
