// The Platform of the browser preview (the front end in a plain browser while screens are
// developed): secrets in memory, the store in session storage, a stub runtime, no sign-in.

import { PlatformError } from './errors';
import { MemoryKvStore } from './memory_kv_store';
import type { CredentialRecord, FetchRequest, Platform, RuntimeControl, SecretMeta, Secrets, SecretStatus } from './platform';
import { WebSessionKvStore } from './web_session_kv_store';

export type WebStorageLike = Pick<Storage, 'getItem' | 'setItem'>;

export interface WebCollaborators {
  transport: (url: string, init: RequestInit) => Promise<Response>;
  openUrl: (url: string) => void;
  storage: WebStorageLike | null;
  authorizeUrl: ((mode: 'signin' | 'signup') => string) | null;
}

/** Sets the credential's header on `headers`: `scheme` (default "Bearer"), a space, the token. */
export function applyCredentialHeader(headers: Record<string, string>, credential: CredentialRecord): Record<string, string> {
  const name = credential.header ?? 'Authorization';
  const scheme = credential.scheme ?? 'Bearer';
  headers[name] = scheme === '' ? credential.token : `${scheme} ${credential.token}`;
  return headers;
}

/** The runtime of the preview: it records what it was asked to start and has no address. */
export class StubRuntime implements RuntimeControl {
  readonly started: (string | undefined)[] = [];

  constructor(private readonly url?: string) {}

  async start(credential?: string): Promise<void> {
    this.started.push(credential);
  }

  async reconfigure(credential?: string): Promise<void> {
    this.started.push(credential);
  }

  async stop(): Promise<void> {}

  async baseUrl(): Promise<string> {
    if (this.url === undefined) throw new PlatformError('not_ready', 'stub runtime has no baseUrl configured');
    return this.url;
  }

  refreshBaseUrl(): Promise<string> {
    return this.baseUrl();
  }
}

interface StoredWebSecret {
  credential: CredentialRecord;
  meta: SecretMeta;
}

function defaultStorage(): WebStorageLike | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null; // storage denied to this page
  }
}

const defaultCollaborators = (): WebCollaborators => ({
  transport: (url, init) => globalThis.fetch(url, init),
  openUrl: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  storage: defaultStorage(),
  authorizeUrl: null,
});

export function createWebPlatform(replacements: Partial<WebCollaborators> = {}): Platform {
  const { transport, openUrl, storage, authorizeUrl } = { ...defaultCollaborators(), ...replacements };

  // Secrets live in this page's memory only: a preview never writes a key or a session
  // token where other scripts or a later visit could read it.
  const stored = new Map<string, StoredWebSecret>();
  const secrets: Secrets = {
    async set(name, credential, meta = {}) {
      stored.set(name, { credential, meta });
    },
    async delete(name) {
      stored.delete(name);
    },
    async status(name): Promise<SecretStatus> {
      const entry = stored.get(name);
      return entry === undefined ? { configured: false } : { configured: true, meta: entry.meta };
    },
  };

  async function fetch(request: FetchRequest): Promise<Response> {
    const headers: Record<string, string> = { ...request.headers };
    if (request.credential !== undefined) {
      const entry = stored.get(request.credential);
      if (entry === undefined) {
        throw new PlatformError('credential_missing', `no stored credential ${JSON.stringify(request.credential)}`);
      }
      applyCredentialHeader(headers, entry.credential);
    }
    const init: RequestInit = { method: request.method ?? 'GET', headers };
    if (request.body !== undefined) init.body = request.body;
    return transport(request.url, init);
  }

  return {
    fetch,
    store: storage === null ? new MemoryKvStore() : new WebSessionKvStore(storage),
    secrets,
    runtime: new StubRuntime(),
    async openExternal(url) {
      openUrl(url);
    },
    async startLogin(mode) {
      if (authorizeUrl !== null) openUrl(authorizeUrl(mode));
    },
    onSignedIn() {
      return async () => {};
    },
    // The preview has no desktop to notify.
    async showNotification() {},
    onNotificationActivated() {
      return async () => {};
    },
  };
}
