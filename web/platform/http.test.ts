import { describe, expect, it } from 'vitest';
import { hostHttpFetch, streamResponse, type HttpEvent } from './http';
import type { HostApi } from './host';

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));

// Plays `events` into the channel, then settles the command as `outcome` says.
function playing(events: HttpEvent[], outcome: 'ok' | Error = 'ok') {
  return (onEvent: (event: HttpEvent) => void) =>
    new Promise<unknown>((resolve, reject) => {
      queueMicrotask(() => {
        for (const event of events) onEvent(event);
        if (outcome === 'ok') resolve(null);
        else reject(outcome);
      });
    });
}

const started = (status: number, headers: [string, string][] = []): HttpEvent => ({
  event: 'started',
  data: { status, headers },
});

describe('streamResponse', () => {
  it('resolves at "started" and streams the chunks into the body', async () => {
    const response = await streamResponse(
      playing([
        started(200, [
          ['content-type', 'text/plain'],
          ['set-cookie', 'a'],
          ['set-cookie', 'b'],
        ]),
        { event: 'chunk', data: { bytes: bytes('hel') } },
        // The bridge hands chunks over as a Uint8Array; a plain array means the same.
        { event: 'chunk', data: { bytes: new TextEncoder().encode('lo') } },
        { event: 'finished' },
      ]),
    );
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('text/plain');
    expect(await response.text()).toBe('hello');
  });

  it('hands redirects and bodiless statuses over as they are', async () => {
    const redirect = await streamResponse(playing([started(302, [['location', '/elsewhere']]), { event: 'finished' }]));
    expect(redirect.status).toBe(302);
    expect(redirect.headers.get('location')).toBe('/elsewhere');
    const empty = await streamResponse(playing([started(204), { event: 'finished' }]));
    expect(empty.status).toBe(204);
    expect(await empty.text()).toBe('');
  });

  it('a body cancelled after "started" drops the later chunks and the end without a failure', async () => {
    let send: (event: HttpEvent) => void = () => {};
    const settled = new Promise<unknown>(() => {});
    const response = await streamResponse((onEvent) => {
      send = onEvent;
      queueMicrotask(() => onEvent(started(200)));
      return settled;
    });
    await response.body!.cancel();
    expect(() => {
      send({ event: 'chunk', data: { bytes: bytes('late') } });
      send({ event: 'finished' });
      send({ event: 'error', data: { message: 'reset' } });
    }).not.toThrow();
  });

  it.each([
    [103, false],
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [599, false],
    [600, false],
    [999, false],
  ])('a status of %i keeps its number and reads ok: %s', async (status, ok) => {
    const response = await streamResponse(playing([started(status), { event: 'finished' }]));
    expect([response.status, response.ok]).toEqual([status, ok]);
  });

  it.each([
    ['a chunk before "started"', [{ event: 'chunk', data: { bytes: [1] } }], 'protocol violation: chunk before started'],
    ['"finished" before "started"', [{ event: 'finished' }], 'protocol violation: finished before started'],
    ['an "error" before "started"', [{ event: 'error', data: { message: 'reset' } }], 'reset'],
  ] as [string, HttpEvent[], string][])('rejects on %s', async (_, events, message) => {
    await expect(streamResponse(playing(events))).rejects.toThrow(message);
  });

  it('fails the body when the stream breaks after "started"', async () => {
    const response = await streamResponse(
      playing([started(200), { event: 'chunk', data: { bytes: [104] } }, { event: 'error', data: { message: 'connection reset' } }]),
    );
    await expect(response.text()).rejects.toThrow('connection reset');
  });

  it('rejects with the host text when the command fails before "started"', async () => {
    await expect(streamResponse(playing([], new Error('http: url not allowed: "http://10.0.0.1/"')))).rejects.toThrow('http: url not allowed');
  });
});

describe('hostHttpFetch', () => {
  it('sends the request with a channel and an id, and reads the streamed answer', async () => {
    const calls: unknown[] = [];
    class Channel<T> {
      onmessage: (message: T) => void = () => {};
    }
    const host = {
      Channel,
      listen: async () => () => {},
      invoke: async (cmd: string, args: { onEvent: Channel<HttpEvent> }) => {
        calls.push([cmd, args]);
        args.onEvent.onmessage(started(200));
        args.onEvent.onmessage({ event: 'chunk', data: { bytes: bytes('{"ok":true}') } });
        args.onEvent.onmessage({ event: 'finished' });
        return null;
      },
    } as unknown as HostApi;
    const response = await hostHttpFetch({ url: 'http://127.0.0.1:4000/api/health' }, host);
    expect(await response.json()).toEqual({ ok: true });
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject(['plugin:http|fetch', { req: { url: 'http://127.0.0.1:4000/api/health' }, rid: 1 }]);
  });

  it('rejects outside the native host', async () => {
    await expect(hostHttpFetch({ url: 'http://127.0.0.1:1/' }, null)).rejects.toThrow('not available');
  });
});

describe('aborting a direct request', () => {
  // A host whose transfer starts and then hangs, recording every command.
  function hangingHost() {
    const calls: [string, unknown][] = [];
    let channel: { onmessage: (event: HttpEvent) => void } | null = null;
    const host = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, cmd.endsWith('fetch_cancel') ? args : (args?.req as unknown)]);
        if (cmd === 'plugin:http|fetch') {
          channel = args!.onEvent as typeof channel;
          queueMicrotask(() => channel!.onmessage(started(200)));
          return new Promise(() => {});
        }
        return null;
      },
      Channel: class {
        onmessage: (event: HttpEvent) => void = () => {};
      },
      listen: async () => () => {},
    } as unknown as HostApi;
    return { host, calls, send: (event: HttpEvent) => channel?.onmessage(event) };
  }

  it('before the answer: rejects with AbortError and cancels the transfer in the host by its id', async () => {
    const { host, calls } = hangingHost();
    const controller = new AbortController();
    const answer = hostHttpFetch({ url: 'https://a.test/' }, host, controller.signal);
    controller.abort();
    await expect(answer).rejects.toMatchObject({ name: 'AbortError' });
    const rid = (calls.find(([cmd]) => cmd === 'plugin:http|fetch_cancel')?.[1] as { rid?: unknown })?.rid;
    expect(typeof rid).toBe('number');
  });

  it('after "started": the body fails with AbortError, the transfer is cancelled, later events are dropped', async () => {
    const { host, calls, send } = hangingHost();
    const controller = new AbortController();
    const response = await hostHttpFetch({ url: 'https://a.test/' }, host, controller.signal);
    controller.abort();
    await expect(response.text()).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_cancel']);
    expect(() => send({ event: 'chunk', data: { bytes: [1] } })).not.toThrow();
  });

  it('already aborted: nothing is sent', async () => {
    const { host, calls } = hangingHost();
    await expect(hostHttpFetch({ url: 'https://a.test/' }, host, AbortSignal.abort())).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls).toEqual([]);
  });
});
