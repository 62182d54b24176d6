// Direct HTTP requests from the page through the host's HTTP facility. The host sends only
// requests whose URL is on its allow-list, never follows redirects, and streams the answer
// back as events; this module turns them into a standard `Response` whose body arrives as the
// network delivers it.

import { hostText } from './errors';
import { nativeHost, type HostApi } from './host';

/**
 * One message of a streamed response, as the host sends it. The page bridge hands a chunk's
 * bytes over as a Uint8Array; an array of numbers means the same bytes.
 */
export type HttpEvent =
  | { event: 'started'; data: { status: number; headers: [string, string][] } }
  | { event: 'chunk'; data: { bytes: Uint8Array | number[] } }
  | { event: 'finished' }
  | { event: 'error'; data: { message: string } };

export interface HttpRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

// Statuses that a Response may not carry a body with.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function responseFrom(status: number, headers: [string, string][], body: ReadableStream<Uint8Array>): Response {
  const init: ResponseInit = { status, headers: new Headers(headers) };
  const content = NULL_BODY_STATUSES.has(status) ? null : body;
  if (status < 200 || status > 599) {
    // The Response constructor only takes 200–599: the real status is kept readable, and `ok`
    // made to match it (false, as for any status outside 200–299).
    const response = new Response(content, { headers: init.headers });
    Object.defineProperty(response, 'status', { value: status });
    Object.defineProperty(response, 'ok', { value: false });
    return response;
  }
  return new Response(content, init);
}

/** How a stream's failures become errors: the direct and the credentialed fetch differ. */
export interface StreamErrors {
  /** A "chunk" or "finished" event before "started". */
  protocol(event: 'chunk' | 'finished'): Error;
  /** An "error" event, before or after "started". */
  stream(message: string): Error;
  /** The command call itself failed. */
  command(failure: unknown): Error;
}

const directErrors: StreamErrors = {
  protocol: (event) => new TypeError(`protocol violation: ${event} before started`),
  stream: (message) => new TypeError(message),
  command: (failure) => new TypeError(hostText(failure)),
};

/**
 * Drives a streamed response from host events: resolves at "started" with a Response whose
 * body receives the chunks as they arrive (nothing is buffered here); failures before
 * "started" reject, failures after it fail the body. Events after the end are ignored.
 */
export function streamResponse(
  subscribe: (onEvent: (event: HttpEvent) => void) => Promise<unknown>,
  errors: StreamErrors = directErrors,
  signal?: AbortSignal,
): Promise<Response> {
  return new Promise<Response>((resolve, reject) => {
    let answered = false;
    let ended = false;
    let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
    const fail = (error: Error) => {
      if (!answered) {
        answered = true;
        ended = true;
        reject(error);
      } else if (!ended) {
        ended = true;
        controller?.error(error);
      }
    };
    // An abort fails the answer, or its body once it has started, as fetch does.
    signal?.addEventListener('abort', () => fail(abortError()), { once: true });
    let subscribed: Promise<unknown>;
    try {
      subscribed = subscribe((message) => {
        switch (message.event) {
          case 'started': {
            if (answered) return;
            answered = true;
            const body = new ReadableStream<Uint8Array>({
              start(c) {
                controller = c;
              },
              // A reader that cancels wants nothing more: later events are dropped, quietly.
              cancel() {
                ended = true;
              },
            });
            resolve(responseFrom(message.data.status, message.data.headers, body));
            break;
          }
          case 'chunk':
            if (!answered) fail(errors.protocol('chunk'));
            else if (!ended) {
              const { bytes } = message.data;
              controller?.enqueue(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
            }
            break;
          case 'finished':
            if (!answered) fail(errors.protocol('finished'));
            else if (!ended) {
              ended = true;
              controller?.close();
            }
            break;
          case 'error':
            fail(errors.stream(message.data.message));
            break;
        }
      });
    } catch (failure) {
      subscribed = Promise.reject(failure);
    }
    subscribed.catch((failure: unknown) => fail(errors.command(failure)));
  });
}

let nextRequestId = 1;

export function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError');
}

/**
 * Performs a direct request through the host; rejects with a TypeError when it is refused or
 * fails. Aborting `signal` fails it with an AbortError and cancels the host's transfer.
 */
export function hostHttpFetch(request: HttpRequest, host: HostApi | null = nativeHost(), signal?: AbortSignal): Promise<Response> {
  if (host === null) return Promise.reject(new TypeError('the host HTTP client is not available'));
  if (signal?.aborted) return Promise.reject(abortError());
  const rid = nextRequestId++;
  signal?.addEventListener('abort', () => void host.invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined), { once: true });
  return streamResponse(
    (onEvent) => {
      const channel = new host.Channel<HttpEvent>();
      channel.onmessage = onEvent;
      return host.invoke('plugin:http|fetch', { req: request, onEvent: channel, rid });
    },
    directErrors,
    signal,
  );
}
