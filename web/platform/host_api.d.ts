// The page API that the native host injects before any page script runs. The same object is
// reachable as `window.__ORVEX_INTERNALS__` (internal) and `window.orvex` (public).

/** A page channel: passed as a command argument, it carries the host's messages back, in order. */
interface OrvexChannel<T = unknown> {
  onmessage: (message: T) => void;
}

interface OrvexChannelConstructor {
  new <T = unknown>(): OrvexChannel<T>;
}

interface OrvexHostApi {
  /**
   * Calls a host command. Resolves with the command's JSON answer; rejects with an `Error`
   * whose message is the host's error string exactly.
   */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** Creates page channels to pass as command arguments. */
  readonly Channel: OrvexChannelConstructor;
  /** Subscribes to a host event; resolves with the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

interface Window {
  __ORVEX_INTERNALS__?: OrvexHostApi;
  orvex?: OrvexHostApi;
}
