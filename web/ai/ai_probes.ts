// The live test calls that tell whether an AI key works: one minimal completion request,
// given up after 10 s, its answer body never read.

import { deployment } from '../deployment';
import { checkEndpointUrl } from './endpoint_check';

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export type ProbeResult = { valid: true } | { valid: false; error: string };

export const PROBE_TIMEOUT_MS = 10_000;

const ping = [{ role: 'user', content: 'ping' }];

/** Sends the request and maps the outcome; the body is cancelled unread. */
async function probe(fetch: FetchLike, url: string, headers: Record<string, string>, body: object): Promise<ProbeResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  let response: Response;
  try {
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal: controller.signal });
  } catch {
    return { valid: false, error: 'Endpoint unreachable' };
  } finally {
    clearTimeout(timer);
  }
  try {
    response.body?.cancel().catch(() => {});
  } catch {
    // a body that cannot be cancelled is left to the garbage collector
  }
  const { status } = response;
  if (status >= 200 && status <= 299) return { valid: true };
  if (status === 401 || status === 403) return { valid: false, error: 'Invalid API key' };
  return { valid: false, error: `Provider returned HTTP ${status}` };
}

export function probeMiniMax(key: string, fetch: FetchLike): Promise<ProbeResult> {
  return probe(
    fetch,
    deployment.minimaxChatUrl,
    { 'content-type': 'application/json', authorization: `Bearer ${key}` },
    { model: 'MiniMax-M2', max_tokens: 1, messages: ping },
  );
}

export async function probeMessagesEndpoint(endpoint: string, key: string, fetch: FetchLike): Promise<ProbeResult> {
  const refused = checkEndpointUrl(endpoint);
  if (refused !== null) return { valid: false, error: refused };
  return probe(
    fetch,
    endpoint,
    { 'content-type': 'application/json', 'x-api-key': key, 'anthropic-version': '2023-06-01' },
    { model: 'claude-sonnet-4-6', max_tokens: 1, messages: ping },
  );
}
