// One HTTP request to the local runtime: its address from the platform, a direct fetch (the
// host adds the runtime's access key on its side), and every failure as a QzTransportError.

import { isPlatformError } from '../platform/errors';
import type { Platform } from '../platform/platform';
import { QzTransportError, RUNTIME_NOT_STARTED, RUNTIME_STARTING } from './qz_transport_error';

export interface RuntimeRequestInit {
  method: 'GET' | 'POST';
  headers?: Record<string, string>;
  body?: string;
}

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

async function baseUrl(ask: () => Promise<string>): Promise<string> {
  try {
    return await ask();
  } catch (failure) {
    if (isPlatformError(failure, 'not_ready')) throw new QzTransportError(RUNTIME_NOT_STARTED, 503);
    throw failure;
  }
}

export async function runtimeRequest(platform: Platform, path: string, init: RuntimeRequestInit): Promise<unknown> {
  const send = (base: string) =>
    platform.fetch({
      url: base + path,
      method: init.method,
      ...(init.headers && { headers: init.headers }),
      ...(init.body !== undefined && { body: init.body }),
    });

  const base = await baseUrl(() => platform.runtime.baseUrl());
  let response: Response;
  try {
    response = await send(base);
  } catch (failure) {
    // The runtime may have been restarted on another port since the address was cached:
    // ask once more, and try the new address if it moved.
    const fresh = await baseUrl(() => platform.runtime.refreshBaseUrl()).catch((refresh: unknown) => {
      if (refresh instanceof QzTransportError) throw refresh;
      return base;
    });
    if (fresh === base) throw new QzTransportError(`qz request failed: ${messageOf(failure)}`, 0);
    try {
      response = await send(fresh);
    } catch (again) {
      throw new QzTransportError(`qz request failed: ${messageOf(again)}`, 0);
    }
  }

  if (response.status === 503) throw new QzTransportError(RUNTIME_STARTING, 503);
  if (!response.ok) throw new QzTransportError(`qz request failed: HTTP ${response.status}`, response.status);
  const text = await response.text().catch((failure: unknown) => {
    throw new QzTransportError(`qz request failed: ${messageOf(failure)}`, 0);
  });
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new QzTransportError('qz request failed: the answer is not JSON', response.status);
  }
}
