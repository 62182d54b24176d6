// The one object through which screens reach the host: fetches with or without a stored
// credential, the key-value store, secrets, the local runtime, external links and sign-in.

import type { KvStore } from './kv_store';

/** A request for `Platform.fetch`; without `credential` it is a direct fetch. */
export interface FetchRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  credential?: string;
  /** Aborting it fails the answer (or its body) with an AbortError and cancels a direct transfer in the host. */
  signal?: AbortSignal;
}

/** A stored credential as applied to a request. */
export interface CredentialRecord {
  kind: string;
  token: string;
  /** Header name; default "Authorization". */
  header?: string;
  /** Scheme before the token; default "Bearer"; empty puts the bare token in the header. */
  scheme?: string;
}

export type SecretMeta = Record<string, string>;

export interface SecretStatus {
  configured: boolean;
  meta?: SecretMeta;
}

export interface Secrets {
  set(name: string, credential: CredentialRecord, meta?: SecretMeta): Promise<void>;
  delete(name: string): Promise<void>;
  status(name: string): Promise<SecretStatus>;
}

export interface RuntimeControl {
  start(credential?: string): Promise<void>;
  reconfigure(credential?: string): Promise<void>;
  stop(): Promise<void>;
  /** The runtime's base URL, cached. */
  baseUrl(): Promise<string>;
  /**
   * Forgets the cached base URL and asks again: the runtime client calls it once when a
   * request to the runtime cannot connect (status 0), since the runtime may have moved.
   */
  refreshBaseUrl(): Promise<string>;
}

export type LoginMode = 'signin' | 'signup';

/** A desktop notification: its two lines, and the page's path a click on it opens. */
export interface DesktopNotification {
  summary: string;
  body: string;
  route: string;
}

export interface Platform {
  fetch(request: FetchRequest): Promise<Response>;
  readonly store: KvStore;
  readonly secrets: Secrets;
  readonly runtime: RuntimeControl;
  openExternal(url: string): Promise<void>;
  startLogin(mode: LoginMode): Promise<void>;
  /** Subscribes to the host's "signed-in" event; answers at once the unsubscribe function. */
  onSignedIn(callback: () => void): () => Promise<void>;
  /** Shows a desktop notification in place of the one shown before. */
  showNotification(notification: DesktopNotification): Promise<void>;
  /**
   * Subscribes to clicks on the notifications shown (the host has shown the window by then):
   * the callback gets the notification's route. Answers at once the unsubscribe function.
   */
  onNotificationActivated(callback: (route: string) => void): () => Promise<void>;
}
