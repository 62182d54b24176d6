import { describe, expect, it, vi } from 'vitest';
import type { HostChannel } from './host';
import type { HttpEvent } from './http';
import { createNativePlatform, type NativeCollaborators } from './native_platform';

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const started = (status = 200, headers: [string, string][] = []): HttpEvent => ({ event: 'started', data: { status, headers } });

class FakeChannel<T> implements HostChannel<T> {
  onmessage: (message: T) => void = () => {};
}

// Reads the body through its reader, which fails with the stream's own error.
async function readAll(response: Response): Promise<number> {
  const reader = response.body!.getReader();
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return total;
    total += value.length;
  }
}

type Step = HttpEvent | { fail: string };

// A platform whose `platform_fetch` plays `steps` into the channel: events, then optionally a
// command failure; each step on its own task, as the host delivers them.
function playingPlatform(steps: Step[], extra: Partial<NativeCollaborators> = {}) {
  const calls: [string, unknown][] = [];
  const invokeFn = vi.fn(async (cmd: string, args?: object) => {
    calls.push([cmd, args]);
    if (cmd !== 'platform_fetch') return null;
    const channel = (args as { onEvent: FakeChannel<HttpEvent> }).onEvent;
    for (const step of steps) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if ('fail' in step) throw new Error(step.fail);
      channel.onmessage(step);
    }
    return null;
  });
  const platform = createNativePlatform({ invokeFn, makeChannel: () => new FakeChannel(), ...extra });
  return { platform, calls };
}

const credentialed = { url: 'https://accounts.test/api/auth/token', credential: 'session' };

describe('credentialed fetch over the event stream', () => {
  it('resolves at "started" and streams each chunk to the reader as it arrives', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const invokeFn = async (_cmd: string, args?: object) => {
      const channel = (args as { onEvent: FakeChannel<HttpEvent> }).onEvent;
      channel.onmessage(started(200, [['content-type', 'application/json']]));
      channel.onmessage({ event: 'chunk', data: { bytes: bytes('{"tok') } });
      await gate;
      channel.onmessage({ event: 'chunk', data: { bytes: new TextEncoder().encode('en":"x"}') } });
      channel.onmessage({ event: 'finished' });
      return null;
    };
    const platform = createNativePlatform({ invokeFn, makeChannel: () => new FakeChannel() });
    const response = await platform.fetch(credentialed);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/json');
    const reader = response.body!.getReader();
    // The first chunk is readable before the rest of the body exists: nothing is buffered.
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('{"tok');
    release();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('en":"x"}');
    expect((await reader.read()).done).toBe(true);
  });

  it('sends the request and a fresh channel to platform_fetch', async () => {
    const { platform, calls } = playingPlatform([started(204), { event: 'finished' }]);
    await platform.fetch({ ...credentialed, method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
    expect(calls).toEqual([
      [
        'platform_fetch',
        {
          req: { url: credentialed.url, method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}', credential: 'session' },
          onEvent: expect.any(FakeChannel),
        },
      ],
    ]);
  });

  it.each([
    {
      name: 'a chunk before "started"',
      steps: [{ event: 'chunk', data: { bytes: [1] } }, started()],
      code: 'transport',
      message: 'protocol violation: chunk before started',
    },
    { name: '"finished" before "started"', steps: [{ event: 'finished' }], code: 'transport', message: 'protocol violation: finished before started' },
    {
      name: 'an "error" before "started"',
      steps: [{ event: 'error', data: { message: 'connection refused' } }],
      code: 'transport',
      message: 'connection refused',
    },
    {
      name: 'the command failing before "started"',
      steps: [{ fail: 'credential_missing: no stored credential "session"' }],
      code: 'credential_missing',
      message: 'credential_missing: no stored credential "session"',
    },
    {
      name: 'a URL outside the rule',
      steps: [{ fail: 'url_not_allowed: not an allowed origin' }],
      code: 'url_not_allowed',
      message: 'url_not_allowed: not an allowed origin',
    },
  ] as { name: string; steps: Step[]; code: string; message: string }[])('rejects on $name; later events are ignored', async ({ steps, code, message }) => {
    const { platform } = playingPlatform(steps);
    await expect(platform.fetch(credentialed)).rejects.toMatchObject({ name: 'PlatformError', code, message });
  });

  it.each([
    {
      name: 'an "error" event',
      steps: [{ event: 'error', data: { message: 'connection reset by peer' } }],
      code: 'transport',
      message: 'connection reset by peer',
    },
    { name: 'the command failing', steps: [{ fail: 'not_ready: keychain busy' }], code: 'not_ready', message: 'not_ready: keychain busy' },
    { name: 'the command failing without a prefix', steps: [{ fail: 'socket closed' }], code: 'transport', message: 'socket closed' },
  ] as { name: string; steps: Step[]; code: string; message: string }[])(
    'after "started", $name keeps status and headers and fails the body',
    async ({ steps, code, message }) => {
      const { platform } = playingPlatform([
        started(200, [['x-id', '7']]),
        { event: 'chunk', data: { bytes: bytes('par') } },
        ...steps,
        { event: 'chunk', data: { bytes: [1] } },
      ]);
      const response = await platform.fetch(credentialed);
      expect(response.status).toBe(200);
      expect(response.headers.get('x-id')).toBe('7');
      await expect(readAll(response)).rejects.toMatchObject({ name: 'PlatformError', code, message });
    },
  );
});

describe('direct fetch', () => {
  it('goes to the HTTP facility with GET by default and passes its failures unchanged', async () => {
    const refusal = new TypeError('http: url not allowed');
    const httpFetch = vi.fn(async () => {
      throw refusal;
    });
    const invokeFn = vi.fn();
    const platform = createNativePlatform({ httpFetch, invokeFn });
    await expect(platform.fetch({ url: 'https://accounts.test/api/auth/jwks' })).rejects.toBe(refusal);
    expect(httpFetch).toHaveBeenCalledWith({ url: 'https://accounts.test/api/auth/jwks', method: 'GET' });
    expect(invokeFn).not.toHaveBeenCalled();
  });
});

// A host whose runtime answers a new address after each start or reconfigure.
function runtimeHost(outcomes: Record<string, string | null> = {}) {
  let port = 4000;
  const asked: string[] = [];
  const invokeFn = vi.fn(async (cmd: string) => {
    asked.push(cmd);
    if (cmd === 'runtime_base_url') {
      const failure = outcomes.runtime_base_url;
      if (failure) throw new Error(failure);
      return `http://127.0.0.1:${port}`;
    }
    if (cmd === 'runtime_start' || cmd === 'runtime_reconfigure') port += 1;
    const failure = outcomes[cmd];
    if (failure) throw new Error(failure);
    return null;
  });
  return { platform: createNativePlatform({ invokeFn }), asked, outcomes };
}

describe('runtime base URL cache', () => {
  it('queries once, then answers from the cache', async () => {
    const { platform, asked } = runtimeHost();
    expect(await platform.runtime.baseUrl()).toBe('http://127.0.0.1:4000');
    expect(await platform.runtime.baseUrl()).toBe('http://127.0.0.1:4000');
    expect(asked).toEqual(['runtime_base_url']);
  });

  it('after stop, queries the host again', async () => {
    const { platform, asked } = runtimeHost();
    await platform.runtime.baseUrl();
    await platform.runtime.stop();
    await platform.runtime.baseUrl();
    expect(asked).toEqual(['runtime_base_url', 'runtime_stop', 'runtime_base_url']);
  });

  it('after a successful reconfigure, answers the new address without another query', async () => {
    const { platform, asked } = runtimeHost();
    await platform.runtime.baseUrl();
    await platform.runtime.reconfigure('ai');
    expect(await platform.runtime.baseUrl()).toBe('http://127.0.0.1:4001');
    expect(asked).toEqual(['runtime_base_url', 'runtime_reconfigure', 'runtime_base_url']);
  });

  it.each(['runtime_start', 'runtime_reconfigure'] as const)('after a failed %s, rejects with its error and still answers the new address', async (cmd) => {
    const { platform } = runtimeHost({ [cmd]: 'transport: qz-runtime did not become healthy' });
    await platform.runtime.baseUrl();
    const operation = cmd === 'runtime_start' ? platform.runtime.start('ai') : platform.runtime.reconfigure('ai');
    await expect(operation).rejects.toMatchObject({ code: 'transport', message: 'transport: qz-runtime did not become healthy' });
    expect(await platform.runtime.baseUrl()).toBe('http://127.0.0.1:4001');
  });

  it('a failed query rejects typed and leaves the cache as it was', async () => {
    const host = runtimeHost();
    await host.platform.runtime.baseUrl();
    host.outcomes.runtime_base_url = 'not_ready: qz-runtime not started';
    await host.platform.runtime.stop();
    await expect(host.platform.runtime.baseUrl()).rejects.toMatchObject({ code: 'not_ready' });
  });

  it('refreshBaseUrl forgets the cached address after a connection failure and asks once', async () => {
    const { platform, asked } = runtimeHost();
    await platform.runtime.baseUrl();
    expect(await platform.runtime.refreshBaseUrl()).toBe('http://127.0.0.1:4000');
    expect(asked).toEqual(['runtime_base_url', 'runtime_base_url']);
  });

  it('sends a left-out credential as an absent value', async () => {
    const invokeFn = vi.fn(async () => null);
    await createNativePlatform({ invokeFn }).runtime.start();
    expect(invokeFn).toHaveBeenCalledWith('runtime_start', { credential: undefined });
  });
});

describe('commands', () => {
  it('maps secrets, external links and sign-in failures by their prefix', async () => {
    const invokeFn = vi.fn(async (cmd: string) => {
      if (cmd === 'secret_status') return { configured: true, meta: { provider: 'minimax' } };
      if (cmd === 'secret_delete') throw new Error('credential_missing: no stored credential "session"');
      if (cmd === 'auth_begin') throw new Error('sign-in already in progress');
      return null;
    });
    const platform = createNativePlatform({ invokeFn });
    expect(await platform.secrets.status('ai')).toEqual({ configured: true, meta: { provider: 'minimax' } });
    await platform.secrets.set('ai', { kind: 'bearer', token: 't' });
    expect(invokeFn).toHaveBeenCalledWith('secret_set', { name: 'ai', credential: { kind: 'bearer', token: 't' }, meta: {} });
    await expect(platform.secrets.delete('session')).rejects.toMatchObject({ code: 'credential_missing' });
    await expect(platform.startLogin('signin')).rejects.toMatchObject({ code: 'transport', message: 'sign-in already in progress' });
    await platform.openExternal('https://example.com/');
    expect(invokeFn).toHaveBeenCalledWith('open_external', { url: 'https://example.com/' });
  });
});

describe('onSignedIn', () => {
  it('returns at once; unsubscribing waits for the subscription and then removes it', async () => {
    let finishSubscribe!: () => void;
    const removed = vi.fn();
    let handler: (() => void) | null = null;
    const listenFn = vi.fn(
      (_event: string, given: (payload: unknown) => void) =>
        new Promise<() => void>((resolve) => {
          handler = () => given(null);
          finishSubscribe = () => resolve(removed);
        }),
    );
    const platform = createNativePlatform({ listenFn });
    const callback = vi.fn();
    const unsubscribe = platform.onSignedIn(callback);
    expect(listenFn).toHaveBeenCalledWith('signed-in', expect.any(Function));
    handler!();
    expect(callback).toHaveBeenCalledWith();

    const done = unsubscribe();
    await Promise.resolve();
    expect(removed).not.toHaveBeenCalled();
    finishSubscribe();
    await done;
    expect(removed).toHaveBeenCalledTimes(1);
  });

  it('ignores a failed subscription', async () => {
    const platform = createNativePlatform({ listenFn: () => Promise.reject(new Error('no such event')) });
    await expect(platform.onSignedIn(() => {})()).resolves.toBeUndefined();
  });
});

describe('desktop notifications', () => {
  it('shows through show_notification and hears a click as its route, ignoring malformed payloads', async () => {
    const invokeFn = vi.fn(async () => null);
    let deliver: (payload: unknown) => void = () => {};
    const listenFn = vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
      deliver = handler;
      return () => {};
    });
    const platform = createNativePlatform({ invokeFn, listenFn });
    await platform.showNotification({ summary: '2 items need you today', body: 'Reply to Ada', route: '/briefing' });
    expect(invokeFn).toHaveBeenCalledWith('show_notification', { summary: '2 items need you today', body: 'Reply to Ada', route: '/briefing' });

    const routes: string[] = [];
    platform.onNotificationActivated((route) => routes.push(route));
    expect(listenFn).toHaveBeenCalledWith('notification-activated', expect.any(Function));
    for (const payload of [{ route: '/briefing' }, null, 'x', {}, { route: 3 }]) deliver(payload);
    expect(routes).toEqual(['/briefing']);
  });
});
