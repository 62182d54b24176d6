import { afterEach, describe, expect, it, vi } from 'vitest';
import { deployment } from '../deployment';
import { probeMessagesEndpoint, probeMiniMax, type FetchLike } from './ai_probes';

// A provider that answers `status` with a body it watches: the probe must cancel it unread.
function answering(status: number) {
  const seen = { requests: [] as { url: string; init: RequestInit }[], pulled: false, cancelled: false };
  const fetch: FetchLike = async (url, init = {}) => {
    seen.requests.push({ url, init });
    const body = new ReadableStream<Uint8Array>(
      {
        pull() {
          seen.pulled = true;
        },
        cancel() {
          seen.cancelled = true;
        },
      },
      { highWaterMark: 0 },
    );
    return new Response(body, { status });
  };
  return { fetch, seen };
}

// A provider that never answers; only the abort signal ends the request.
function silent() {
  const signals: AbortSignal[] = [];
  const fetch: FetchLike = (_url, init = {}) =>
    new Promise<Response>((_resolve, reject) => {
      const signal = init.signal!;
      signals.push(signal);
      signal.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')));
    });
  return { fetch, signals };
}

afterEach(() => {
  vi.useRealTimers();
});

const probes = [
  ['probeMiniMax', (fetch: FetchLike) => probeMiniMax('key-1', fetch)],
  ['probeMessagesEndpoint', (fetch: FetchLike) => probeMessagesEndpoint('https://llm.example.com/v1/messages', 'key-1', fetch)],
] as const;

describe.each(probes)('%s', (_name, probe) => {
  it.each([
    [200, { valid: true }],
    [204, { valid: true }],
    [299, { valid: true }],
    [401, { valid: false, error: 'Invalid API key' }],
    [403, { valid: false, error: 'Invalid API key' }],
    [429, { valid: false, error: 'Provider returned HTTP 429' }],
    [500, { valid: false, error: 'Provider returned HTTP 500' }],
    [301, { valid: false, error: 'Provider returned HTTP 301' }],
  ])('maps HTTP %i to %j and cancels the body unread', async (status, expected) => {
    const { fetch, seen } = answering(status);
    expect(await probe(fetch)).toEqual(expected);
    expect(seen.cancelled || status === 204).toBe(true);
    expect(seen.pulled).toBe(false);
  });

  it('gives up after 10 s without an answer: "Endpoint unreachable"', async () => {
    vi.useFakeTimers();
    const { fetch, signals } = silent();
    let result: unknown = null;
    void probe(fetch).then((value) => (result = value));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(result).toBeNull();
    expect(signals[0]?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals[0]?.aborted).toBe(true);
    expect(result).toEqual({ valid: false, error: 'Endpoint unreachable' });
  });

  it('maps a failed request to "Endpoint unreachable"', async () => {
    const failing: FetchLike = () => Promise.reject(new TypeError('connection refused'));
    expect(await probe(failing)).toEqual({ valid: false, error: 'Endpoint unreachable' });
  });
});

describe('the probe requests', () => {
  it('MiniMax: one POST to the chat-completions URL with a bearer key and a one-token ping', async () => {
    const { fetch, seen } = answering(200);
    await probeMiniMax('mm-key', fetch);
    expect(seen.requests).toHaveLength(1);
    const [{ url, init }] = seen.requests as [{ url: string; init: RequestInit }];
    expect(url).toBe(deployment.minimaxChatUrl);
    expect(new URL(url).pathname).toBe('/v1/chat/completions');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer mm-key' });
    expect(JSON.parse(String(init.body))).toEqual({ model: 'MiniMax-M2', max_tokens: 1, messages: [{ role: 'user', content: 'ping' }] });
  });

  it('Messages API: one POST to the endpoint with x-api-key and the API version', async () => {
    const { fetch, seen } = answering(200);
    await probeMessagesEndpoint('https://llm.example.com/v1/messages', 'an-key', fetch);
    const [{ url, init }] = seen.requests as [{ url: string; init: RequestInit }];
    expect(url).toBe('https://llm.example.com/v1/messages');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json', 'x-api-key': 'an-key', 'anthropic-version': '2023-06-01' });
    expect(JSON.parse(String(init.body))).toEqual({ model: 'claude-sonnet-4-6', max_tokens: 1, messages: [{ role: 'user', content: 'ping' }] });
  });

  it('Messages API: an endpoint the check refuses is answered without any request', async () => {
    const { fetch, seen } = answering(200);
    expect(await probeMessagesEndpoint('http://llm.example.com/v1/messages', 'k', fetch)).toEqual({
      valid: false,
      error: 'Endpoint must use https',
    });
    expect(seen.requests).toHaveLength(0);
  });

  it('a body whose cancellation fails does not fail the probe', async () => {
    const fetch: FetchLike = async () => new Response(new ReadableStream({ cancel: () => Promise.reject(new Error('cannot cancel')) }), { status: 200 });
    expect(await probeMiniMax('k', fetch)).toEqual({ valid: true });
  });
});
