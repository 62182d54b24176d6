// A standard fetch-shaped function bound to a credential name, for code that expects fetch
// (AI-service validation, the mail connector).

import { abortError } from './http';
import type { Platform } from './platform';

export type BoundFetch = (input: string | URL | { toString(): string }, init?: RequestInit) => Promise<Response>;

/**
 * Binds `platform.fetch` to `credential` (none: direct fetches). An abort settles the answer
 * at once; the platform is handed the signal too, so a direct transfer is cancelled in the host.
 */
export function makeFetch(platform: Platform, credential?: string): BoundFetch {
  return (input, init = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name.toLowerCase()] = value; // lower case, as the standard collection gives them
    });
    const answer = platform.fetch({
      url: String(input),
      ...(init.method !== undefined && { method: init.method }),
      headers,
      ...(typeof init.body === 'string' && { body: init.body }),
      ...(credential !== undefined && { credential }),
      ...(init.signal && { signal: init.signal }),
    });
    const signal = init.signal;
    if (!signal) return answer;
    if (signal.aborted) {
      answer.catch(() => {}); // the request goes on; nobody waits for it
      return Promise.reject(abortError());
    }
    return new Promise<Response>((resolve, reject) => {
      const onAbort = () => reject(abortError());
      signal.addEventListener('abort', onAbort, { once: true });
      answer.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
    });
  };
}
