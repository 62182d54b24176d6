// Direct HTTP requests from the page through the host's HTTP facility. The host sends only
// requests whose URL is on its allow-list, never follows redirects, and streams the answer
// back as events; this module turns them into a standard `Response` whose body arrives as the
// network delivers it.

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
  if (NULL_BODY_STATUSES.has(status)) return new Response(null, init);
  if (status < 200 || status > 599) {
    // The Response constructor only takes 200–599; keep the real status readable.
    const response = new Response(body, { headers: init.headers });
    Object.defineProperty(response, 'status', { value: status });
    return response;
  }
  return new Response(body, init);
}

/**
 * Drives a streamed response from host events: resolves at "started" with a Response whose
 * body receives the chunks; failures before "started" reject, failures after it fail the body.
 */
export function streamResponse(
  subscribe: (onEvent: (event: HttpEvent) => void) => Promise<unknown>,
): Promise<Response> {
  return new Promise<Response>((resolve, reject) => {
    let answered = false;
    let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
    const fail = (error: Error) => {
      if (!answered) {
        answered = true;
        reject(error);
      } else {
        controller?.error(error);
      }
    };
    subscribe((message) => {
      switch (message.event) {
        case 'started': {
          if (answered) return;
          answered = true;
          const body = new ReadableStream<Uint8Array>({
            start(c) {
              controller = c;
            },
          });
          resolve(responseFrom(message.data.status, message.data.headers, body));
          break;
        }
        case 'chunk':
          if (!answered) fail(new TypeError('protocol violation: chunk before started'));
          else {
            const { bytes } = message.data;
            controller?.enqueue(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
          }
          break;
        case 'finished':
          if (!answered) fail(new TypeError('protocol violation: finished before started'));
          else controller?.close();
          break;
        case 'error':
          fail(new TypeError(message.data.message));
          break;
      }
    }).catch((error: unknown) => fail(error instanceof Error ? error : new TypeError(String(error))));
  });
}

let nextRequestId = 1;

/** Performs a direct request through the host; rejects with a TypeError when it is refused or fails. */
export function hostHttpFetch(request: HttpRequest, host: HostApi | null = nativeHost()): Promise<Response> {
  if (host === null) return Promise.reject(new TypeError('the host HTTP client is not available'));
  const rid = nextRequestId++;
  return streamResponse((onEvent) => {
    const channel = new host.Channel<HttpEvent>();
    channel.onmessage = onEvent;
    return host
      .invoke('plugin:http|fetch', { req: request, onEvent: channel, rid })
      .catch((error: unknown) => {
        throw new TypeError(error instanceof Error ? error.message : String(error));
      });
  });
}
