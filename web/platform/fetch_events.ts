// The credentialed fetch's event stream (`platform_fetch`) turned into a Response, with the
// failures typed as PlatformErrors.

import { PlatformError, toPlatformError } from './errors';
import { streamResponse, type HttpEvent, type StreamErrors } from './http';

const platformErrors: StreamErrors = {
  protocol: (event) => new PlatformError('transport', `protocol violation: ${event} before started`),
  stream: (message) => new PlatformError('transport', message),
  command: (failure) => toPlatformError(failure),
};

/**
 * Runs `invokeWith(onEvent)` (the `platform_fetch` call with a channel delivering to
 * `onEvent`) and answers the response at "started"; the command's own answer is ignored.
 */
export function responseFromFetchEvents(invokeWith: (onEvent: (event: HttpEvent) => void) => Promise<unknown>, signal?: AbortSignal): Promise<Response> {
  return streamResponse(invokeWith, platformErrors, signal);
}
