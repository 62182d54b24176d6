// The runtime client's one error: what went wrong talking to the local runtime, and a status
// (503 not running or still starting, 0 unreachable, else the HTTP status it answered).

export class QzTransportError extends Error {
  override readonly name = 'QzTransportError';

  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export const RUNTIME_NOT_STARTED = 'qz runtime not started';
export const RUNTIME_STARTING = 'qz runtime starting';
export const BROWSER_PREVIEW = 'knowledge layer unavailable in browser preview';
