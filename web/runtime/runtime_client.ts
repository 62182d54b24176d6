// The front end's one client of the local runtime's HTTP API, over a small JSON transport.

import { insideHost, platform } from '../platform/index';
import type { Platform } from '../platform/platform';
import { BROWSER_PREVIEW, QzTransportError } from './qz_transport_error';
import { runtimeRequest } from './runtime_request';

export interface RuntimeTransport {
  getJson(path: string): Promise<unknown>;
  /** Without a body, the POST carries neither a body nor a content type. */
  postJson(path: string, body?: unknown): Promise<unknown>;
}

export interface Prospect {
  name?: unknown;
  id?: unknown;
}

/** What `view` answers; the workspace reads more members than these. */
export interface RuntimeView {
  prospects?: unknown;
  identities?: unknown;
  articles?: unknown;
  [member: string]: unknown;
}

export interface RecognizeAnswer {
  status?: unknown;
  error_code?: unknown;
  [member: string]: unknown;
}

export interface ActAnswer {
  status?: unknown;
  error?: unknown;
  result?: { created?: unknown; [member: string]: unknown } | null;
  [member: string]: unknown;
}

export interface RuntimeStats {
  records: number;
  byType: Record<string, number>;
}

/** The transport through the platform; in the browser preview there is none. */
export function platformTransport(on: Platform, native: boolean): RuntimeTransport {
  if (!native) {
    const unavailable = () => Promise.reject(new QzTransportError(BROWSER_PREVIEW, 0));
    return { getJson: unavailable, postJson: unavailable };
  }
  return {
    getJson: (path) => runtimeRequest(on, path, { method: 'GET' }),
    postJson: (path, body) =>
      runtimeRequest(
        on,
        path,
        body === undefined ? { method: 'POST' } : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) },
      ),
  };
}

const asObject = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** Statistics read defensively: a missing or odd member counts as nothing. */
export function statsFrom(answer: unknown): RuntimeStats {
  const { records, byType } = asObject(answer);
  const counts: Record<string, number> = {};
  for (const [type, count] of Object.entries(asObject(byType))) {
    if (typeof count === 'number' && Number.isFinite(count)) counts[type] = count;
  }
  return { records: typeof records === 'number' && Number.isFinite(records) ? records : 0, byType: counts };
}

export class RuntimeClient {
  constructor(private readonly transport: RuntimeTransport) {}

  async view(): Promise<RuntimeView> {
    return asObject(await this.transport.getJson('/api/view'));
  }

  async recognize(): Promise<RecognizeAnswer> {
    return asObject(await this.transport.postJson('/api/recognize'));
  }

  actions(): Promise<unknown> {
    return this.transport.getJson('/api/actions');
  }

  async act(name: string, payload: Record<string, unknown>): Promise<ActAnswer> {
    return asObject(await this.transport.postJson('/api/act', { name, as_actor: 'owner', payload })) as ActAnswer;
  }

  async stats(): Promise<RuntimeStats> {
    return statsFrom(await this.transport.getJson('/api/stats'));
  }
}

let shared: RuntimeClient | null = null;

/** The one client of the whole front end. */
export function runtimeClient(): RuntimeClient {
  shared ??= new RuntimeClient(platformTransport(platform, insideHost));
  return shared;
}

/** Replaces the shared client (screen tests run against their own runtime); null restores it. */
export function setRuntimeClient(replacement: RuntimeClient | null): void {
  shared = replacement;
}
