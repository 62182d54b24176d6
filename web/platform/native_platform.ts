// The Platform inside the native host: commands through the page bridge, direct HTTP through
// the host's HTTP facility, the state store on the host's SQL facility.

import { toPlatformError } from './errors';
import { responseFromFetchEvents } from './fetch_events';
import { nativeHost, type HostApi, type HostChannel } from './host';
import { hostHttpFetch, type HttpEvent, type HttpRequest } from './http';
import type { FetchRequest, LoginMode, Platform, RuntimeControl, Secrets } from './platform';
import { loadDatabase } from './sql';
import { SqlKvStore, type SqlDatabase } from './sql_kv_store';

export interface NativeCollaborators {
  invokeFn: (cmd: string, args?: object) => Promise<unknown>;
  httpFetch: (request: HttpRequest, signal?: AbortSignal) => Promise<Response>;
  makeChannel: <T>() => HostChannel<T>;
  listenFn: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  loadDb: (url: string) => Promise<SqlDatabase>;
  now: () => number;
}

function requireHost(): HostApi {
  const host = nativeHost();
  if (host === null) throw new Error('the native host bridge is not available');
  return host;
}

const defaultCollaborators: NativeCollaborators = {
  invokeFn: (cmd, args) => (args === undefined ? requireHost().invoke(cmd) : requireHost().invoke(cmd, args)),
  httpFetch: (request, signal) => hostHttpFetch(request, nativeHost(), signal),
  makeChannel: <T>() => new (requireHost().Channel)<T>(),
  listenFn: (event, handler) => requireHost().listen(event, handler),
  loadDb: (url) => loadDatabase(url),
  now: Date.now,
};

/** The runtime's base URL, cached between queries of `runtime_base_url`. */
class NativeRuntime implements RuntimeControl {
  private cached: string | null = null;

  constructor(private readonly call: (cmd: string, args?: object) => Promise<unknown>) {}

  async baseUrl(): Promise<string> {
    if (this.cached !== null) return this.cached;
    return this.query();
  }

  // A failed query rejects and leaves the cache as it was.
  private async query(): Promise<string> {
    const answer = String(await this.call('runtime_base_url'));
    this.cached = answer;
    return answer;
  }

  async refreshBaseUrl(): Promise<string> {
    this.cached = null;
    return this.query();
  }

  // Start and reconfigure may move the runtime to a new port even when they fail (the host
  // then serves a keyless runtime), so the address is asked for again whatever the outcome.
  private async launch(cmd: 'runtime_start' | 'runtime_reconfigure', credential?: string): Promise<void> {
    let failure: unknown = null;
    try {
      await this.call(cmd, { credential });
    } catch (error) {
      failure = error;
    }
    try {
      await this.refreshBaseUrl();
    } catch (error) {
      failure ??= error;
    }
    if (failure !== null) throw failure;
  }

  start(credential?: string): Promise<void> {
    return this.launch('runtime_start', credential);
  }

  reconfigure(credential?: string): Promise<void> {
    return this.launch('runtime_reconfigure', credential);
  }

  async stop(): Promise<void> {
    await this.call('runtime_stop');
    this.cached = null;
  }
}

export function createNativePlatform(replacements: Partial<NativeCollaborators> = {}): Platform {
  const { invokeFn, httpFetch, makeChannel, listenFn, loadDb, now } = { ...defaultCollaborators, ...replacements };

  // Every command failure becomes a PlatformError typed by its prefix.
  const call = async (cmd: string, args?: object): Promise<unknown> => {
    try {
      return await (args === undefined ? invokeFn(cmd) : invokeFn(cmd, args));
    } catch (failure) {
      throw toPlatformError(failure);
    }
  };

  // A failed subscription is ignored; unsubscribing waits for it to be in place.
  const subscribe = (event: string, handler: (payload: unknown) => void): (() => Promise<void>) => {
    const subscription = listenFn(event, handler).catch(() => null);
    return async () => {
      const unsubscribe = await subscription;
      unsubscribe?.();
    };
  };

  const secrets: Secrets = {
    async set(name, credential, meta = {}) {
      await call('secret_set', { name, credential, meta });
    },
    async delete(name) {
      await call('secret_delete', { name });
    },
    async status(name) {
      return (await call('secret_status', { name })) as Awaited<ReturnType<Secrets['status']>>;
    },
  };

  function fetch(request: FetchRequest): Promise<Response> {
    const { url, method, headers, body, credential, signal } = request;
    if (credential === undefined) {
      // Direct: the host's HTTP client and its allow-list; its failures pass unchanged.
      const direct = { url, method: method ?? 'GET', ...(headers && { headers }), ...(body !== undefined && { body }) };
      return signal === undefined ? httpFetch(direct) : httpFetch(direct, signal);
    }
    return responseFromFetchEvents((onEvent) => {
      const channel = makeChannel<HttpEvent>();
      channel.onmessage = onEvent;
      return invokeFn('platform_fetch', { req: { url, method, headers, body, credential }, onEvent: channel });
    }, signal);
  }

  return {
    fetch,
    store: new SqlKvStore(loadDb, now),
    secrets,
    runtime: new NativeRuntime(call),
    async openExternal(url) {
      await call('open_external', { url });
    },
    async startLogin(mode: LoginMode) {
      await call('auth_begin', { mode });
    },
    onSignedIn(callback) {
      return subscribe('signed-in', () => callback());
    },
    async showNotification({ summary, body, route }) {
      await call('show_notification', { summary, body, route });
    },
    onNotificationActivated(callback) {
      return subscribe('notification-activated', (payload) => {
        const route = typeof payload === 'object' && payload !== null ? (payload as { route?: unknown }).route : undefined;
        if (typeof route === 'string') callback(route);
      });
    },
  };
}
