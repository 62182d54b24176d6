import { describe, expect, it, vi } from 'vitest';
import { makeFetch } from './make_fetch';
import type { FetchRequest, Platform } from './platform';

// A platform whose fetch records the request and settles when the test says.
function recordingPlatform() {
  const requests: FetchRequest[] = [];
  let settle!: (response: Response) => void;
  const fetch = vi.fn(
    (request: FetchRequest) =>
      new Promise<Response>((resolve) => {
        requests.push(request);
        settle = resolve;
      }),
  );
  return { platform: { fetch } as unknown as Platform, requests, settle: (response: Response) => settle(response) };
}

describe('makeFetch', () => {
  it.each([
    { name: 'a string body', body: '{"model":"m"}', sent: '{"model":"m"}' },
    { name: 'a byte body', body: new Uint8Array([1, 2]), sent: undefined },
    { name: 'form data', body: new URLSearchParams({ a: '1' }), sent: undefined },
    { name: 'no body', body: undefined, sent: undefined },
  ])('with $name sends the string body only', async ({ body, sent }) => {
    const { platform, requests, settle } = recordingPlatform();
    const answer = makeFetch(platform, 'ai')(new URL('https://api.test/v1/chat'), {
      method: 'POST',
      headers: [
        ['X-Api-Version', '2'],
        ['Content-Type', 'application/json'],
      ],
      ...(body !== undefined && { body }),
    });
    settle(new Response('ok'));
    await answer;
    expect(requests).toEqual([
      {
        url: 'https://api.test/v1/chat',
        method: 'POST',
        headers: { 'x-api-version': '2', 'content-type': 'application/json' },
        credential: 'ai',
        ...(sent !== undefined && { body: sent }),
      },
    ]);
  });

  it('without a credential name performs direct fetches', async () => {
    const { platform, requests, settle } = recordingPlatform();
    const answer = makeFetch(platform)('https://api.test/');
    settle(new Response(null, { status: 204 }));
    expect((await answer).status).toBe(204);
    expect(requests[0]).not.toHaveProperty('credential');
  });

  it('with a signal already aborted, issues the request and rejects with "AbortError"', async () => {
    const { platform, requests } = recordingPlatform();
    const controller = new AbortController();
    controller.abort();
    const failure = await makeFetch(platform, 'ai')('https://api.test/', { signal: controller.signal }).catch((error: unknown) => error);
    expect(requests).toHaveLength(1);
    expect(failure).toMatchObject({ name: 'AbortError', message: 'Aborted' });
  });

  it('an abort while in flight rejects at once; the listener goes when the fetch settles', async () => {
    const { platform, settle } = recordingPlatform();
    const controller = new AbortController();
    const added = vi.spyOn(controller.signal, 'addEventListener');
    const removed = vi.spyOn(controller.signal, 'removeEventListener');
    const answer = makeFetch(platform, 'ai')('https://api.test/', { signal: controller.signal });
    controller.abort();
    await expect(answer).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' });
    settle(new Response('late'));
    const listener = added.mock.calls[0]![1];
    await vi.waitFor(() => expect(removed).toHaveBeenCalledWith('abort', listener));
  });

  it('hands the signal to the platform, so the transfer itself can be cancelled', async () => {
    const { platform, requests } = recordingPlatform();
    const controller = new AbortController();
    void makeFetch(platform)('https://api.test/', { signal: controller.signal }).catch(() => undefined);
    expect(requests[0]?.signal).toBe(controller.signal);
  });

  it('a fetch that settles first is not disturbed by a later abort', async () => {
    const { platform, settle } = recordingPlatform();
    const controller = new AbortController();
    const answer = makeFetch(platform)('https://api.test/', { signal: controller.signal });
    settle(new Response('done'));
    const response = await answer;
    controller.abort();
    expect(await response.text()).toBe('done');
  });
});
