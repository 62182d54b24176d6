// The signed-in account's Gmail mailbox, read-only through the Gmail REST API: one list
// request, then one request per message, each made only when the reader asks for the next.

import { deployment } from '../../deployment';
import { GmailAccessTokenError } from '../../account/account_session';
import { GmailAuthError } from './gmail_auth_error';
import { gmailMessageToRecord, type GmailMessage } from './gmail_message';
import type { Connector, SourceMessage } from './source_message';

export type FetchFunction = (input: string, init?: RequestInit) => Promise<Response>;

export interface GmailConnectorOptions {
  /** A fresh access token; asked once per run and again after a 401. */
  getAccessToken: () => Promise<string>;
  fetchFn: FetchFunction;
  maxMessages?: number;
  /** The API's base path; by default the deployment's Gmail origin + "/gmail/v1/users/me". */
  apiBase?: string;
}

export const GMAIL_MAX_MESSAGES = 100;
const RATE_LIMIT_REASONS = new Set(['rateLimitExceeded', 'userRateLimitExceeded', 'dailyLimitExceeded', 'quotaExceeded']);

/** The `error.errors[0].reason` of a Gmail error body, or empty. */
async function errorReason(response: Response): Promise<string> {
  try {
    const body = (await response.json()) as { error?: { errors?: { reason?: unknown }[] } };
    const reason = body?.error?.errors?.[0]?.reason;
    return typeof reason === 'string' ? reason : '';
  } catch {
    return '';
  }
}

export class GmailConnector implements Connector {
  readonly id = 'gmail';
  readonly scope = 'gmail.readonly';
  private readonly maxMessages: number;
  private readonly apiBase: string;

  constructor(private readonly options: GmailConnectorOptions) {
    this.maxMessages = options.maxMessages ?? GMAIL_MAX_MESSAGES;
    this.apiBase = options.apiBase ?? `${deployment.gmailOrigin}/gmail/v1/users/me`;
  }

  private async token(): Promise<string> {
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

  async *stream(): AsyncIterable<SourceMessage> {
    // One token for the run, replaced only when Gmail refuses it.
    let token = await this.token();
    const apiGet = async (path: string): Promise<unknown> => {
      const send = () => this.options.fetchFn(this.apiBase + path, { headers: { authorization: `Bearer ${token}` } });
      let response = await send();
      if (response.status === 401) {
        token = await this.token();
        response = await send();
        if (response.status === 401) throw new GmailAuthError('Gmail authorization failed (401)');
      }
      if (response.status === 403) {
        const reason = await errorReason(response);
        if (RATE_LIMIT_REASONS.has(reason)) throw new Error(`Gmail rate limited (${reason}) on ${path}`);
        throw new GmailAuthError(`Gmail authorization failed (403${reason === '' ? '' : `: ${reason}`})`);
      }
      if (!response.ok) throw new Error(`Gmail API error ${response.status} on ${path}`);
      try {
        return await response.json();
      } catch {
        throw new Error(`Gmail API answered with something other than JSON on ${path}`);
      }
    };

    const list = (await apiGet(`/messages?maxResults=${this.maxMessages}`)) as { messages?: unknown } | null;
    const entries = Array.isArray(list?.messages) ? (list.messages as { id?: unknown }[]) : [];
    const ids = entries
      .slice(0, this.maxMessages)
      .map((entry) => entry?.id)
      .filter((id): id is string => typeof id === 'string' && id !== '');
    for (const id of ids) {
      yield gmailMessageToRecord((await apiGet(`/messages/${encodeURIComponent(id)}?format=full`)) as GmailMessage);
    }
  }
}
