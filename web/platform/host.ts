// The page's view of the native host's bridge. The page runs either inside the native host,
// which injects the page API before any page script, or in a plain browser (development
// preview), where neither global exists.

export type HostApi = OrvexHostApi;
export type HostChannel<T = unknown> = OrvexChannel<T>;

/** True when `value` has the command call of the host's page API. */
export function isHostApi(value: unknown): value is HostApi {
  return typeof value === 'object' && value !== null && typeof (value as { invoke?: unknown }).invoke === 'function';
}

/**
 * The host's bridge, or null outside the native host. The internal bridge is preferred; the
 * public global API is the same object under another name.
 */
export function nativeHost(): HostApi | null {
  if (typeof window === 'undefined') return null;
  const candidates: unknown[] = [window.__ORVEX_INTERNALS__, window.orvex];
  for (const candidate of candidates) {
    if (isHostApi(candidate)) return candidate;
  }
  return null;
}

/** The host's public global API (`window.orvex`), or null when it or its command call is absent. */
export function publicHost(): HostApi | null {
  if (typeof window === 'undefined') return null;
  const candidate: unknown = window.orvex;
  return isHostApi(candidate) ? candidate : null;
}
