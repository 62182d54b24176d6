// Reading a Gmail mailbox beyond set-up's first 100, against the Gmail stand-in
// (tests/fakes/web): the list's pages and date bounds, spam and trash, several message
// requests in flight with the list's order kept, rate limits waited out or ending the read,
// token refresh, and a cursor that lets a later read continue with nothing handed on twice.
import { describe, expect, it } from 'vitest';
import { fakeGmail, GMAIL_TEST_BASE, rateLimitAnswer, type FakeGmail, type FakeGmailOptions } from '../../../tests/fakes/web/gmail_api';
import type { KvStore } from '../../platform/kv_store';
import { sqliteKvDatabase } from '../../test_support/sqlite_kv_store';
import { GmailConnector, type GmailConnectorOptions } from './gmail_connector';
import type { GmailCursor } from './gmail_cursor';
import { GMAIL_CURSOR_KEY, loadGmailCursor, saveGmailCursor } from './gmail_cursor_store';
import type { GmailMessage } from './gmail_message';
import { gmailAfterDate } from './gmail_reach';
import { readGmailResumably } from './resumable_gmail_read';
import type { SourceMessage } from './source_message';

const NOW = Date.UTC(2026, 2, 15, 10, 0, 0); // 2026-03-15 10:00 UTC
const HOUR = 3_600_000;
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

/** Message `n` of a mailbox listed newest first: n hours old, or as old as `ageMs`. */
function mail(n: number, options: { ageMs?: number; labels?: string[] } = {}): GmailMessage {
  return {
    id: `m${n}`,
    threadId: `t${n % 11}`,
    labelIds: options.labels ?? ['INBOX'],
    internalDate: String(NOW - (options.ageMs ?? n * HOUR)),
    payload: {
      mimeType: 'text/plain',
      headers: [
        { name: 'From', value: `p${n % 5}@client.test` },
        { name: 'Subject', value: `Note ${n}` },
      ],
      body: { data: b64(`Body ${n}`) },
    },
  };
}
const mailbox = (size: number) => Array.from({ length: size }, (_, n) => mail(n + 1));
const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => `m${from + n}`);
const quick: FakeGmailOptions = { delay: async () => {} };

function gmailConnector(stand: FakeGmail, options: Partial<GmailConnectorOptions> = {}) {
  return new GmailConnector({ getAccessToken: async () => 'token-1', fetchFn: stand.fetchFn, apiBase: GMAIL_TEST_BASE, now: () => NOW, ...options });
}

async function readAll(connector: GmailConnector, from: GmailCursor | null = null) {
  const read: { message: SourceMessage; cursor: GmailCursor }[] = [];
  for await (const delivery of connector.read(from)) read.push(delivery);
  return read;
}

const lists = (stand: FakeGmail) => stand.requests.map((r) => r.path).filter((path) => path.startsWith('/messages?'));

describe('how much the Gmail connector reads', () => {
  const days = (n: number) => n * 24 * HOUR;
  // Messages 1–1,100 hours old, then one 40 days, one 200 days and one 400 days old.
  const spread = [...mailbox(1100), mail(1101, { ageMs: days(40) }), mail(1102, { ageMs: days(200) }), mail(1103, { ageMs: days(400) })];

  it.each([
    ['the newest 100 by default', {}, ['?maxResults=100&includeSpamTrash=false'], 100],
    [
      'the newest 700 over two pages',
      { maxMessages: 700 },
      ['?maxResults=500&includeSpamTrash=false', '?maxResults=500&includeSpamTrash=false&pageToken=m500'],
      700,
    ],
    [
      'the last 30 days, from midnight',
      { reach: 'last-30-days' },
      ['?maxResults=500&includeSpamTrash=false&q=after%3A2026%2F02%2F13', '?maxResults=500&includeSpamTrash=false&q=after%3A2026%2F02%2F13&pageToken=m500'],
      730,
    ],
    [
      'the last 12 months',
      { reach: 'last-12-months' },
      [0, 500, 1000].map((last) => `?maxResults=500&includeSpamTrash=false&q=after%3A2025%2F03%2F15${last === 0 ? '' : `&pageToken=m${last}`}`),
      1102,
    ],
    [
      'everything',
      { reach: 'everything' },
      [0, 500, 1000].map((last) => `?maxResults=500&includeSpamTrash=false${last === 0 ? '' : `&pageToken=m${last}`}`),
      1103,
    ],
  ] as const)('%s', async (_case, options, listQueries, count) => {
    const stand = fakeGmail(spread, quick);
    const read = await readAll(gmailConnector(stand, options));
    expect(lists(stand)).toEqual(listQueries.map((query) => `/messages${query}`));
    expect(read.map((d) => d.message.id)).toEqual(ids(1, count));
    // Each message is asked for once, after the list that named it.
    expect(stand.requests.filter((r) => r.path.endsWith('?format=full'))).toHaveLength(count);
  });

  it.each([
    ['30 days', 'last-30-days', Date.UTC(2026, 2, 15, 10), '2026/02/13'],
    ['30 days over a year end', 'last-30-days', Date.UTC(2026, 0, 10, 23, 59), '2025/12/11'],
    ['12 months', 'last-12-months', Date.UTC(2026, 2, 15, 0, 0), '2025/03/15'],
    ['12 months from a leap day', 'last-12-months', Date.UTC(2024, 1, 29, 12), '2023/03/01'],
    ['the newest', 'newest', NOW, null],
    ['everything', 'everything', NOW, null],
  ] as const)('the date bound of %s', (_case, reach, now, after) => {
    expect(gmailAfterDate(reach, now)).toBe(after);
  });
});

describe('the Gmail connector', () => {
  it.each(['SPAM', 'TRASH'])('passes over a message found in %s when it is fetched, and never lists spam or trash', async (label) => {
    // m2 is listed, then moved before it is fetched; m4 is in the folder already.
    const moved = { ...mail(2), labelIds: [label] };
    const stand = fakeGmail([mail(1), mail(2), mail(3), mail(4, { labels: [label, 'INBOX'] }), mail(5)], {
      answers: { '/messages/m2?format=full': [{ status: 200, body: moved }] },
    });
    const read = await readAll(gmailConnector(stand, { reach: 'everything' }));
    expect(read.map((d) => d.message.id)).toEqual(['m1', 'm3', 'm5']);
    expect(stand.requests.some((r) => r.path.startsWith('/messages/m4'))).toBe(false);
    expect(read.map((d) => d.cursor.delivered)).toEqual([['m1'], ['m1', 'm2', 'm3'], ['m1', 'm2', 'm3', 'm5']]);
  });

  it.each([
    ['one', ['m2'], ['m1', 'm3', 'm4'], ['list', 'm1', 'm2', 'm3', 'list m3', 'm4']],
    // m4 alone was asked for on the second page: its rest is listed again for the one still missing.
    ['two on two pages', ['m2', 'm4'], ['m1', 'm3', 'm5'], ['list', 'm1', 'm2', 'm3', 'list m3', 'm4', 'list m3', 'm5']],
  ])('a newest read that passes over %s moved to spam asks for more, never for more than it needs', async (_case, moved, delivered, asked) => {
    const answers = Object.fromEntries(
      moved.map((id) => [`/messages/${id}?format=full`, [{ status: 200, body: { ...mail(Number(id.slice(1))), labelIds: ['SPAM'] } }]]),
    );
    const stand = fakeGmail(mailbox(8), { answers });
    const read = await readAll(gmailConnector(stand, { maxMessages: 3 }));
    expect(read.map((d) => d.message.id)).toEqual(delivered);
    const list = '/messages?maxResults=3&includeSpamTrash=false';
    expect(stand.requests.map((r) => r.path)).toEqual(
      asked.map((step) => (step === 'list' ? list : step.startsWith('list ') ? `${list}&pageToken=${step.slice(5)}` : `/messages/${step}?format=full`)),
    );
  });

  it.each([1, 4, 8])('with %i requests in flight hands messages on in list order', async (inFlight) => {
    // Later messages answer sooner, so answers arrive out of order.
    const stand = fakeGmail(mailbox(24), {
      delay: (path) => new Promise((resolve) => setTimeout(resolve, 24 - Number(/m(\d+)/.exec(path)?.[1] ?? 24))),
    });
    const read = await readAll(gmailConnector(stand, { reach: 'everything', inFlight }));
    expect(read.map((d) => d.message.id)).toEqual(ids(1, 24));
    expect(stand.mostInFlight()).toBe(inFlight);
  });

  it.each([
    ['a 429 on a message', '/messages/m2?format=full', rateLimitAnswer(429)],
    ['a rate-limit 403 on a message', '/messages/m2?format=full', rateLimitAnswer(403)],
    ['a 429 on the list', '/messages?maxResults=500&includeSpamTrash=false', rateLimitAnswer(429)],
  ])('a background read waits out %s with growing pauses, then reads on', async (_case, path, refusal) => {
    const stand = fakeGmail(mailbox(6), { answers: { [path]: [refusal, refusal, refusal] } });
    const pauses: number[] = [];
    const sleep = async (ms: number) => void pauses.push(ms);
    const read = await readAll(gmailConnector(stand, { reach: 'everything', rateLimits: 'wait', sleep, random: () => 0.5 }));
    expect(read.map((d) => d.message.id)).toEqual(ids(1, 6));
    // Half of 1 s, 2 s, 4 s fixed, the other half scaled by the jitter.
    expect(pauses).toEqual([750, 1500, 3000]);
    expect(stand.requests.filter((r) => r.path === path)).toHaveLength(4);
  });

  it.each([
    ['a time ahead: until then', 1234, 1284],
    ['a time already past: at once', -5000, 50],
    ['a time hours ahead: a minute at most', 3 * HOUR, 60_050],
  ])('a refusal that names %s, plus a little jitter', async (_case, retryIn, pause) => {
    const stand = fakeGmail(mailbox(2), { answers: { '/messages/m1?format=full': [rateLimitAnswer(429, NOW + retryIn)] } });
    const pauses: number[] = [];
    const sleep = async (ms: number) => void pauses.push(ms);
    const read = await readAll(gmailConnector(stand, { reach: 'everything', rateLimits: 'wait', sleep, random: () => 0.5 }));
    expect(read.map((d) => d.message.id)).toEqual(['m1', 'm2']);
    expect(pauses).toEqual([pause]);
  });

  it('requests refused together wait out one pause, not one each', async () => {
    // The first four messages are answered together, each with a 429.
    let arrived = 0;
    let answerAll = () => {};
    const together = new Promise<void>((resolve) => (answerAll = resolve));
    const stand = fakeGmail(mailbox(6), {
      answers: Object.fromEntries(ids(1, 4).map((id) => [`/messages/${id}?format=full`, [rateLimitAnswer(429)]])),
      delay: async (path) => {
        if (!/m[1-4]\?/.test(path) || ++arrived > 4) return;
        if (arrived === 4) answerAll();
        await together;
      },
    });
    const pauses: number[] = [];
    let endPause = () => {};
    const sleep = (ms: number) => {
      pauses.push(ms);
      return new Promise<void>((resolve) => (endPause = resolve));
    };
    const reading = readAll(gmailConnector(stand, { reach: 'everything', rateLimits: 'wait', sleep, random: () => 0 }));
    await together;
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(pauses).toEqual([500]);
    expect(stand.requests.filter((r) => /m[1-4]\?/.test(r.path))).toHaveLength(4);
    endPause();
    expect((await reading).map((d) => d.message.id)).toEqual(ids(1, 6));
    expect(pauses).toEqual([500]);
  });

  it('pauses never grow past a minute, and jitter spreads them over the upper half', async () => {
    const stand = fakeGmail(mailbox(1), { answers: { '/messages/m1?format=full': Array.from({ length: 9 }, () => rateLimitAnswer(429)) } });
    const pauses: number[] = [];
    const jitter = [0, 0.999, 0.25, 0.5, 0, 0.999, 0, 0.999, 0.5];
    const sleep = async (ms: number) => void pauses.push(ms);
    const read = await readAll(gmailConnector(stand, { reach: 'everything', rateLimits: 'wait', maxRetries: 9, sleep, random: () => jitter.shift() ?? 0 }));
    expect(read).toHaveLength(1);
    expect(pauses).toEqual([500, 1999, 2500, 6000, 8000, 31984, 30000, 59970, 45000]);
  });

  it('a background read that is refused past its retries ends with the rate-limit error', async () => {
    const stand = fakeGmail(mailbox(2), { answers: { '/messages/m2?format=full': [rateLimitAnswer(429), rateLimitAnswer(429), rateLimitAnswer(429)] } });
    const connector = gmailConnector(stand, { reach: 'everything', rateLimits: 'wait', maxRetries: 2, sleep: async () => {} });
    const read: string[] = [];
    await expect(
      (async () => {
        for await (const { message } of connector.read()) read.push(message.id);
      })(),
    ).rejects.toThrow('Gmail rate limited (rateLimitExceeded) on /messages/m2?format=full');
    expect(read).toEqual(['m1']);
  });

  it.each([
    ['a 429', rateLimitAnswer(429), 'Gmail API error 429 on /messages/m1?format=full'],
    ['a rate-limit 403', rateLimitAnswer(403), 'Gmail rate limited (rateLimitExceeded) on /messages/m1?format=full'],
  ])("set-up's read ends on %s at once", async (_case, refusal, error) => {
    const stand = fakeGmail(mailbox(3), { answers: { '/messages/m1?format=full': [refusal] } });
    const pauses: number[] = [];
    const connector = gmailConnector(stand, { sleep: async (ms) => void pauses.push(ms) });
    await expect(readAll(connector)).rejects.toThrow(error);
    expect(pauses).toEqual([]);
    expect(stand.requests.filter((r) => r.path === '/messages/m1?format=full')).toHaveLength(1);
  });

  it('a token refused while several requests are in flight is replaced once for all of them', async () => {
    const expired = { status: 401, body: { error: { code: 401, errors: [{ reason: 'authError' }] } } };
    const stand = fakeGmail(mailbox(6), {
      tokens: ['token-1', 'token-2'],
      answers: Object.fromEntries(ids(1, 4).map((id) => [`/messages/${id}?format=full`, [expired]])),
    });
    const tokens = ['token-1', 'token-2'];
    let asked = 0;
    const getAccessToken = async () => {
      asked += 1;
      return tokens.shift() ?? 'none';
    };
    const read = await readAll(gmailConnector(stand, { reach: 'everything', getAccessToken }));
    expect(read.map((d) => d.message.id)).toEqual(ids(1, 6));
    expect(asked).toBe(2);
    const gets = (id: string) => stand.requests.filter((r) => r.path.startsWith(`/messages/${id}?`)).map((r) => r.authorization);
    expect(ids(1, 4).map(gets)).toEqual(ids(1, 4).map(() => ['Bearer token-1', 'Bearer token-2']));
    expect(gets('m6')).toEqual(['Bearer token-2']);
  });
});

describe('a resumable Gmail read', () => {
  /** Reads until `deliver` has taken `stopAfter` messages, then fails the way a quit would. */
  /** A start of the app: a new store over the same database and a new connector. */
  async function readUntil(stand: FakeGmail, start: () => KvStore, taken: string[], stopAfter: number) {
    const deliver = async (message: SourceMessage) => {
      if (taken.length === stopAfter) throw new Error('quit');
      taken.push(message.id);
    };
    return readGmailResumably(gmailConnector(stand, { reach: 'everything' }), start(), deliver).catch((failure: Error) => failure.message);
  }

  it.each([
    ['after the first message', 1],
    ['in the middle of a page', 250],
    ['at the end of a page', 500],
    ['just after a page', 501],
    ['before the last message', 1099],
  ])('stopped %s, continues on the next start with every message handed on once', async (_case, stopAfter) => {
    const stand = fakeGmail(mailbox(1100), quick);
    const { start } = await sqliteKvDatabase();
    const taken: string[] = [];
    expect(await readUntil(stand, start, taken, stopAfter)).toBe('quit');
    expect(taken).toHaveLength(stopAfter);
    const before = stand.requests.length;
    expect(await readUntil(stand, start, taken, Infinity)).toBe(1100 - stopAfter);
    expect(taken).toEqual(ids(1, 1100));
    // The second start lists from the page it stopped on, not from the first.
    const pageOfStop = Math.floor(stopAfter / 500);
    expect(stand.requests.slice(before).filter((r) => r.path.startsWith('/messages?'))).toHaveLength(3 - pageOfStop);
  });

  it('mail that arrived meanwhile is read, and what it pushes onto the next page is not read again', async () => {
    const stand = fakeGmail(mailbox(1100), quick);
    const { start } = await sqliteKvDatabase();
    const taken: string[] = [];
    await readUntil(stand, start, taken, 450);
    const arrived = Array.from({ length: 100 }, (_, n) => mail(2000 + n, { ageMs: 0 }));
    for (const message of arrived) stand.receive(message);
    await readUntil(stand, start, taken, Infinity);
    expect(new Set(taken).size).toBe(taken.length);
    expect(taken).toEqual([...ids(1, 450), ...arrived.map((m) => m.id).reverse(), ...ids(451, 1100)]);
  });

  it('stores the cursor after each message is handed on, and only then', async () => {
    const stand = fakeGmail(mailbox(503), quick);
    const store = (await sqliteKvDatabase()).start();
    const seen: (GmailCursor | null)[] = [];
    const count = await readGmailResumably(gmailConnector(stand, { reach: 'everything' }), store, async () => {
      seen.push(await loadGmailCursor(store));
    });
    expect(count).toBe(503);
    // What was stored when message k was handed on is the cursor after message k - 1.
    expect(seen[0]).toBeNull();
    expect(seen.slice(1, 4).map((cursor) => cursor && [cursor.pageToken, cursor.delivered, cursor.count])).toEqual([
      [null, ['m1'], 1],
      [null, ['m1', 'm2'], 2],
      [null, ['m1', 'm2', 'm3'], 3],
    ]);
    expect(seen[500]).toEqual({ reach: 'everything', after: null, pageToken: 'm500', delivered: [], count: 500 });
    expect(await loadGmailCursor(store)).toEqual({ reach: 'everything', after: null, pageToken: 'm500', delivered: ['m501', 'm502', 'm503'], count: 503 });
    // A finished read started again lists its last page and hands nothing on.
    expect(await readGmailResumably(gmailConnector(stand, { reach: 'everything' }), store, async () => {})).toBe(0);
  });

  it('a date-bounded read keeps the bound it began with', async () => {
    const stand = fakeGmail(mailbox(30), quick);
    const { start } = await sqliteKvDatabase();
    const taken: string[] = [];
    const readOnDay = (now: number, stopAfter: number) =>
      readGmailResumably(gmailConnector(stand, { reach: 'last-30-days', now: () => now }), start(), async (message) => {
        if (taken.length === stopAfter) throw new Error('quit');
        taken.push(message.id);
      }).catch(() => 0);
    await readOnDay(NOW, 10);
    await readOnDay(NOW + 5 * 24 * HOUR, Infinity);
    expect(taken).toEqual(ids(1, 30));
    expect(new Set(lists(stand).map((path) => new URLSearchParams(path.split('?')[1]).get('q')))).toEqual(new Set(['after:2026/02/13']));
  });

  it.each([
    ['of another reach: starts afresh', { reach: 'newest', after: null, pageToken: 'm2', delivered: ['m3'], count: 3 }, ids(1, 5)],
    ['whose newest are all read: reads nothing', { reach: 'everything', after: null, pageToken: null, delivered: ids(1, 5), count: 5 }, []],
  ] as const)('a cursor %s', async (_case, cursor, expected) => {
    const stand = fakeGmail(mailbox(5), quick);
    const read = await readAll(gmailConnector(stand, { reach: 'everything' }), { ...cursor, delivered: [...cursor.delivered] });
    expect(read.map((d) => d.message.id)).toEqual(expected);
  });
});

describe('the stored Gmail cursor', () => {
  const good: GmailCursor = { reach: 'last-12-months', after: '2025/03/15', pageToken: 'abc', delivered: ['m1'], count: 501 };

  it('is kept under its own key and read back as stored after a restart', async () => {
    const { start } = await sqliteKvDatabase();
    const first = start();
    expect(await loadGmailCursor(first)).toBeNull();
    await readGmailResumably(gmailConnector(fakeGmail(mailbox(1), quick), { reach: 'everything' }), first, async () => {});
    const second = start();
    expect(await second.list(['tenant'])).toEqual([{ key: [...GMAIL_CURSOR_KEY], value: expect.objectContaining({ count: 1 }) }]);
    await saveGmailCursor(second, good);
    expect(await loadGmailCursor(start())).toEqual(good);
  });

  it.each([
    ['nothing like a cursor', 'page 3'],
    ['an unknown reach', { ...good, reach: 'last-week' }],
    ['a date Gmail would refuse', { ...good, after: '15/03/2025' }],
    ['an empty page token', { ...good, pageToken: '' }],
    ['ids that are not text', { ...good, delivered: [1, 2] }],
    ['a negative count', { ...good, count: -1 }],
    ['a fractional count', { ...good, count: 1.5 }],
  ])('holding %s reads as none, and a read then starts afresh', async (_case, stored) => {
    const store = (await sqliteKvDatabase()).start();
    await store.set(GMAIL_CURSOR_KEY, stored);
    expect(await loadGmailCursor(store)).toBeNull();
    const taken: string[] = [];
    await readGmailResumably(gmailConnector(fakeGmail(mailbox(3), quick), { reach: 'everything' }), store, async (m) => void taken.push(m.id));
    expect(taken).toEqual(ids(1, 3));
  });
});
