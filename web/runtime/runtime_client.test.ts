// @vitest-environment node
// The runtime client over real HTTP: a loopback server plays the runtime, and the platform is
// the browser-preview platform with a runtime address, so requests really cross a socket.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { PlatformError } from '../platform/errors';
import type { Platform, RuntimeControl } from '../platform/platform';
import { createWebPlatform, StubRuntime } from '../platform/web_platform';
import { QzTransportError } from './qz_transport_error';
import { platformTransport, RuntimeClient } from './runtime_client';

interface Seen {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

let server: http.Server;
let base: string;
let seen: Seen[];
let answer: (request: Seen) => { status: number; body: string };

beforeAll(async () => {
  server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString()));
    request.on('end', () => {
      const entry = { method: request.method ?? '', url: request.url ?? '', contentType: request.headers['content-type'], body };
      seen.push(entry);
      const { status, body: text } = answer(entry);
      response.writeHead(status, { 'content-type': 'application/json' }).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  seen = [];
  answer = () => ({ status: 200, body: '{"status":"ok"}' });
});

function platformWith(runtime: RuntimeControl): Platform {
  return { ...createWebPlatform({ storage: null }), runtime };
}

const clientFor = (runtime: RuntimeControl = new StubRuntime(base)) => new RuntimeClient(platformTransport(platformWith(runtime), true));

async function failure(promise: Promise<unknown>): Promise<QzTransportError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(QzTransportError);
  return error as QzTransportError;
}

describe('RuntimeClient requests', () => {
  it('sends GETs, a POST with a JSON body, and a POST without one carrying no content type', async () => {
    answer = ({ url }) => ({ status: 200, body: url === '/api/stats' ? '{"records":4,"byType":{"person":3,"org":1,"odd":"x"}}' : '{"status":"ok"}' });
    const client = clientFor();
    expect(await client.stats()).toEqual({ records: 4, byType: { person: 3, org: 1 } });
    await client.view();
    await client.actions();
    await client.act('create-prospect', { name: 'Divuride: workspace' });
    await client.recognize();
    expect(seen).toEqual([
      { method: 'GET', url: '/api/stats', contentType: undefined, body: '' },
      { method: 'GET', url: '/api/view', contentType: undefined, body: '' },
      { method: 'GET', url: '/api/actions', contentType: undefined, body: '' },
      {
        method: 'POST',
        url: '/api/act',
        contentType: 'application/json',
        body: '{"name":"create-prospect","as_actor":"owner","payload":{"name":"Divuride: workspace"}}',
      },
      { method: 'POST', url: '/api/recognize', contentType: undefined, body: '' },
    ]);
  });

  it.each([
    [503, 'qz runtime starting', 503],
    [401, 'qz request failed: HTTP 401', 401],
    [500, 'qz request failed: HTTP 500', 500],
  ])('an answer with status %i fails with "%s"', async (status, message, code) => {
    answer = () => ({ status, body: '{"error":"no"}' });
    const error = await failure(clientFor().view());
    expect([error.name, error.message, error.status]).toEqual(['QzTransportError', message, code]);
  });

  it('a runtime that is not started gives 503; other address failures pass unchanged', async () => {
    const notStarted = await failure(clientFor(new StubRuntime()).view());
    expect([notStarted.message, notStarted.status]).toEqual(['qz runtime not started', 503]);

    const odd = new StubRuntime();
    odd.baseUrl = () => Promise.reject(new PlatformError('transport', 'transport: bridge gone'));
    await expect(clientFor(odd).view()).rejects.toThrow(new PlatformError('transport', 'transport: bridge gone'));
  });

  it('an unreachable runtime gives status 0; one that moved is found again at its new address', async () => {
    const closed = await new Promise<string>((resolve) => {
      const probe = http.createServer().listen(0, '127.0.0.1', () => {
        const port = (probe.address() as AddressInfo).port;
        probe.close(() => resolve(`http://127.0.0.1:${port}`));
      });
    });
    const gone = await failure(clientFor(new StubRuntime(closed)).stats());
    expect(gone.status).toBe(0);
    expect(gone.message).toMatch(/^qz request failed: .+/);

    // The cached address is stale; asking the host again gives the live one.
    const moved = new StubRuntime(closed);
    let refreshed = 0;
    moved.refreshBaseUrl = async () => {
      refreshed += 1;
      return base;
    };
    expect(await clientFor(moved).view()).toEqual({ status: 'ok' });
    expect(refreshed).toBe(1);
  });

  it('an answer that is not JSON fails instead of crashing the caller', async () => {
    answer = () => ({ status: 200, body: '<html>' });
    expect((await failure(clientFor().view())).message).toBe('qz request failed: the answer is not JSON');
  });

  it('in the browser preview every request fails without touching the network', async () => {
    const client = new RuntimeClient(platformTransport(platformWith(new StubRuntime(base)), false));
    for (const call of [client.view(), client.recognize(), client.stats(), client.act('x', {})]) {
      const error = await failure(call);
      expect([error.message, error.status]).toEqual(['knowledge layer unavailable in browser preview', 0]);
    }
    expect(seen).toEqual([]);
  });
});
