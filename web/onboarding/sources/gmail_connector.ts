// The signed-in account's Gmail mailbox, read-only through the Gmail REST API: the message
// list page by page (spam and trash left out), a few message requests in flight at a time,
// messages handed on in list order, each with the cursor a later read can continue from.

import { deployment } from '../../deployment';
import { GmailApiClient, type FetchFunction } from './gmail_api_client';
import type { GmailCursor } from './gmail_cursor';
import { gmailMessageToRecord, type GmailMessage } from './gmail_message';
import { gmailAfterDate, type GmailReach } from './gmail_reach';
import { inOrder } from './in_order';
import { RateLimitBackoff } from './rate_limit_backoff';
import type { Connector, SourceMessage } from './source_message';

export type { FetchFunction } from './gmail_api_client';

export interface GmailConnectorOptions {
  /** A fresh access token; asked once per read and again after a 401. */
  getAccessToken: () => Promise<string>;
  fetchFn: FetchFunction;
  /** How many messages a "newest" read hands on (100). */
  maxMessages?: number;
  /** How much of the mailbox a read covers ("newest"). */
  reach?: GmailReach;
  /** Message requests unanswered at a time (4). */
  inFlight?: number;
  /**
   * "fail" (set-up's first read): a rate limit ends the read. "wait" (reading in the
   * background): it is waited out with growing, jittered pauses.
   */
  rateLimits?: 'fail' | 'wait';
  /** Pauses and jitter for "wait"; injected by tests. */
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
  /** Refusals in a row one request waits out before the read ends (8). */
  maxRetries?: number;
  /** The clock a date-bounded read counts back from and a named retry time is waited for by (Date.now). */
  now?: () => number;
  /** The API's base path; by default the deployment's Gmail origin + "/gmail/v1/users/me". */
  apiBase?: string;
}

/** One message handed on, and where the read stands once it has been. */
export interface GmailDelivery {
  message: SourceMessage;
  cursor: GmailCursor;
}

export const GMAIL_MAX_MESSAGES = 100;
export const GMAIL_IN_FLIGHT = 4;
/** The most ids Gmail lists on one page. */
export const GMAIL_PAGE_LIMIT = 500;

const HIDDEN_LABELS = ['SPAM', 'TRASH'];

function pageOf(answer: unknown): { ids: string[]; next: string | null } {
  const body = (typeof answer === 'object' && answer !== null ? answer : {}) as { messages?: unknown; nextPageToken?: unknown };
  const entries = Array.isArray(body.messages) ? (body.messages as { id?: unknown }[]) : [];
  const ids = entries.map((entry) => entry?.id).filter((id): id is string => typeof id === 'string' && id !== '');
  const next = typeof body.nextPageToken === 'string' && body.nextPageToken !== '' ? body.nextPageToken : null;
  return { ids: [...new Set(ids)], next };
}

const isHidden = (message: GmailMessage) => Array.isArray(message.labelIds) && message.labelIds.some((label) => HIDDEN_LABELS.includes(label as string));

export class GmailConnector implements Connector {
  readonly id = 'gmail';
  readonly scope = 'gmail.readonly';
  private readonly maxMessages: number;
  private readonly reach: GmailReach;
  private readonly apiBase: string;

  constructor(private readonly options: GmailConnectorOptions) {
    this.maxMessages = options.maxMessages ?? GMAIL_MAX_MESSAGES;
    this.reach = options.reach ?? 'newest';
    this.apiBase = options.apiBase ?? `${deployment.gmailOrigin}/gmail/v1/users/me`;
  }

  async *stream(): AsyncIterable<SourceMessage> {
    for await (const { message } of this.read()) yield message;
  }

  /** Reads from `from` (a cursor of a read of the same reach) or, without one, from the start. */
  async *read(from: GmailCursor | null = null): AsyncGenerator<GmailDelivery> {
    const options = this.options;
    const client = new GmailApiClient({
      getAccessToken: options.getAccessToken,
      fetchFn: options.fetchFn,
      apiBase: this.apiBase,
      ...(options.rateLimits === 'wait' && {
        backoff: new RateLimitBackoff({
          ...(options.sleep && { sleep: options.sleep }),
          ...(options.random && { random: options.random }),
          ...(options.now && { now: options.now }),
        }),
      }),
      ...(options.maxRetries !== undefined && { maxRetries: options.maxRetries }),
    });
    await client.start();

    const resume = from?.reach === this.reach ? from : null;
    const after = resume ? resume.after : gmailAfterDate(this.reach, (options.now ?? Date.now)());
    const limit = this.reach === 'newest' ? this.maxMessages : Infinity;
    const pageSize = Math.min(GMAIL_PAGE_LIMIT, this.reach === 'newest' ? Math.max(1, this.maxMessages) : GMAIL_PAGE_LIMIT);
    let pageToken = resume?.pageToken ?? null;
    let passed = resume?.delivered ?? [];
    // The page before's ids: mail that arrived since it was listed pushes some of them onto
    // this page.
    let carried: string[] = [];
    let count = resume?.count ?? 0;

    while (count < limit) {
      const query = new URLSearchParams({ maxResults: String(pageSize), includeSpamTrash: 'false' });
      if (after !== null) query.set('q', `after:${after}`);
      if (pageToken !== null) query.set('pageToken', pageToken);
      const page = pageOf(await client.get(`/messages?${query}`));
      const already = new Set([...carried, ...passed]);
      const unread = page.ids.filter((id) => !already.has(id));
      // No message is asked for past the read's limit.
      const wanted = unread.slice(0, limit - count);
      const messages = inOrder(wanted, options.inFlight ?? GMAIL_IN_FLIGHT, async (id) => ({
        id,
        full: ((await client.get(`/messages/${encodeURIComponent(id)}?format=full`)) ?? {}) as GmailMessage,
      }));
      let left = unread.length;
      for await (const { id, full } of messages) {
        left -= 1;
        passed = [...passed, id];
        if (isHidden(full)) continue;
        count += 1;
        const cursor: GmailCursor =
          left === 0 && page.next !== null
            ? { reach: this.reach, after, pageToken: page.next, delivered: [], count }
            : { reach: this.reach, after, pageToken, delivered: passed, count };
        yield { message: gmailMessageToRecord(full), cursor };
        if (count >= limit) return;
      }
      // Spam or trash passed over left the limit unmet: the page's rest comes next.
      if (wanted.length < unread.length) continue;
      if (page.next === null) return;
      pageToken = page.next;
      carried = passed;
      passed = [];
    }
  }
}
