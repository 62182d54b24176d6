// Authorised GETs against Gmail's REST API for one read: one token shared by every request
// and replaced once when Gmail refuses it, Gmail's error answers turned into exact errors,
// and rate limits either ending the read or waited out with backoff.

import { GmailAccessTokenError } from '../../account/account_session';
import { GmailAuthError } from './gmail_auth_error';
import type { RateLimitBackoff } from './rate_limit_backoff';

export type FetchFunction = (input: string, init?: RequestInit) => Promise<Response>;

export interface GmailApiClientOptions {
  /** A fresh access token; asked once per read and again after a 401. */
  getAccessToken: () => Promise<string>;
  fetchFn: FetchFunction;
  apiBase: string;
  /** Waits out rate limits; without one, a rate limit ends the read. */
  backoff?: RateLimitBackoff;
  /** Refusals in a row one request waits out before the read ends (8). */
  maxRetries?: number;
}

const RATE_LIMIT_REASONS = new Set(['rateLimitExceeded', 'userRateLimitExceeded', 'dailyLimitExceeded', 'quotaExceeded']);

interface GmailErrorDetails {
  /** `error.errors[0].reason`, or empty. */
  reason: string;
  /** When a rate-limit refusal says to try again ("… Retry after <ISO time>"), or null. */
  retryAtMs: number | null;
}

async function errorDetails(response: Response): Promise<GmailErrorDetails> {
  try {
    const body = (await response.json()) as { error?: { message?: unknown; errors?: { reason?: unknown }[] } };
    const reason = body?.error?.errors?.[0]?.reason;
    const message = body?.error?.message;
    const retryAt = typeof message === 'string' ? /Retry after (\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z)/.exec(message)?.[1] : undefined;
    const retryAtMs = retryAt === undefined ? NaN : Date.parse(retryAt);
    return { reason: typeof reason === 'string' ? reason : '', retryAtMs: Number.isFinite(retryAtMs) ? retryAtMs : null };
  } catch {
    return { reason: '', retryAtMs: null };
  }
}

/** Gmail's way of saying "too fast" is a 429, or a 403 with a rate-limit reason. */
type Refusal = { rateLimited: true; error: Error; retryAtMs: number | null } | { rateLimited: false; error: Error | null };

export class GmailApiClient {
  private token: string | null = null;
  private tokenRequest: Promise<string> | null = null;

  constructor(private readonly options: GmailApiClientOptions) {}

  private async fetchToken(): Promise<string> {
    let token: unknown;
    try {
      token = await this.options.getAccessToken();
    } catch (failure) {
      if (failure instanceof GmailAuthError) throw failure;
      const message = failure instanceof Error ? failure.message : '';
      throw new GmailAuthError(message === '' ? 'Gmail token unavailable' : message, failure instanceof GmailAccessTokenError && failure.sessionLost);
    }
    if (typeof token !== 'string' || token === '') throw new GmailAuthError('Gmail token unavailable');
    return token;
  }

  /** The read's token; requests that need one at the same time share one request for it. */
  private async currentToken(): Promise<string> {
    if (this.token !== null) return this.token;
    this.tokenRequest ??= this.fetchToken().finally(() => {
      this.tokenRequest = null;
    });
    this.token = await this.tokenRequest;
    return this.token;
  }

  /** Asks for the token once before any request, so a missing one fails the read first. */
  async start(): Promise<void> {
    await this.currentToken();
  }

  private async send(path: string): Promise<{ response: Response; token: string }> {
    const token = await this.currentToken();
    const response = await this.options.fetchFn(this.options.apiBase + path, { headers: { authorization: `Bearer ${token}` } });
    return { response, token };
  }

  /** A 401 replaces the token (once, for all requests that were refused with it) and repeats. */
  private async sendAuthorised(path: string): Promise<Response> {
    const first = await this.send(path);
    if (first.response.status !== 401) return first.response;
    if (this.token === first.token) this.token = null;
    const second = await this.send(path);
    if (second.response.status === 401) throw new GmailAuthError('Gmail authorization failed (401)');
    return second.response;
  }

  private async refusal(response: Response, path: string): Promise<Refusal> {
    if (response.status === 429) {
      const { reason, retryAtMs } = await errorDetails(response);
      // Set-up's read ends on a 429 as on any other failing status.
      const text = this.options.backoff ? `Gmail rate limited (${reason || '429'}) on ${path}` : `Gmail API error 429 on ${path}`;
      return { rateLimited: true, error: new Error(text), retryAtMs };
    }
    if (response.status === 403) {
      const { reason, retryAtMs } = await errorDetails(response);
      if (RATE_LIMIT_REASONS.has(reason)) return { rateLimited: true, error: new Error(`Gmail rate limited (${reason}) on ${path}`), retryAtMs };
      return { rateLimited: false, error: new GmailAuthError(`Gmail authorization failed (403${reason === '' ? '' : `: ${reason}`})`) };
    }
    if (!response.ok) return { rateLimited: false, error: new Error(`Gmail API error ${response.status} on ${path}`) };
    return { rateLimited: false, error: null };
  }

  /** The JSON answer for `path` (the part after the API's base path). */
  async get(path: string): Promise<unknown> {
    const backoff = this.options.backoff;
    const maxRetries = this.options.maxRetries ?? 8;
    for (let attempt = 0; ; attempt += 1) {
      await backoff?.ready();
      const response = await this.sendAuthorised(path);
      const refusal = await this.refusal(response, path);
      if (refusal.rateLimited && backoff && attempt < maxRetries) {
        backoff.refused(attempt, refusal.retryAtMs);
        continue;
      }
      if (refusal.error) throw refusal.error;
      try {
        return await response.json();
      } catch {
        throw new Error(`Gmail API answered with something other than JSON on ${path}`);
      }
    }
  }
}
