// The Gmail connector and ingestion against the Gmail stand-in (tests/fakes/web): the list and
// get calls of the REST API, bearer tokens checked the way Gmail checks them, and the error
// bodies Gmail sends.
import { describe, expect, it } from 'vitest';
import { fakeGmail, GMAIL_TEST_BASE as BASE, type FakeGmailOptions } from '../../../tests/fakes/web/gmail_api';
import { MemoryKvStore } from '../../platform/memory_kv_store';
import { INGESTION_KEY } from '../tenant_records';
import { GmailAuthError } from './gmail_auth_error';
import { GmailConnector } from './gmail_connector';
import { gmailMessageToRecord, type GmailMessage, type GmailPart } from './gmail_message';
import type { IngestionEvent } from './ingest';
import { recognizeParticipants } from './participants';
import { runIngestion } from './run_ingestion';

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

function plainMessage(n: number, from = `Person ${n} <p${n}@client${n % 3}.test>`): GmailMessage {
  return {
    id: `id${n}`,
    threadId: `thread${n % 7}`,
    labelIds: ['INBOX'],
    snippet: `snippet ${n}`,
    historyId: `${1000 + n}`,
    internalDate: String(Date.UTC(2024, 1, 1) + n * 60_000),
    payload: {
      mimeType: 'text/plain',
      headers: [
        { name: 'From', value: from },
        { name: 'To', value: 'Me <me@home.test>' },
        { name: 'Subject', value: `Hello ${n}` },
      ],
      body: { data: b64(`Body ${n}`) },
    },
  };
}

const gmail = (mailbox: GmailMessage[], options: FakeGmailOptions = {}) => fakeGmail(mailbox, options);

function connector(stand: ReturnType<typeof gmail>, tokens: string[] = ['token-1']) {
  const handedOut = [...tokens];
  let asked = 0;
  const getAccessToken = async () => {
    asked += 1;
    const token = handedOut.shift();
    if (token === undefined) throw new Error('Gmail access token request failed (HTTP 503)');
    return token;
  };
  return { connector: new GmailConnector({ getAccessToken, fetchFn: stand.fetchFn, apiBase: BASE }), asked: () => asked };
}

async function ingestGmail(stand: ReturnType<typeof gmail>, tokens?: string[]) {
  const events: IngestionEvent[] = [];
  const store = new MemoryKvStore();
  const { connector: gmailConnector } = connector(stand, tokens);
  await runIngestion('gmail', (event) => events.push(event), { store, createConnector: () => gmailConnector, sleep: async () => {} });
  return { events, stored: await store.get(INGESTION_KEY), last: events.at(-1) };
}

describe('gmailMessageToRecord', () => {
  const part = (mimeType: string, data?: string, parts?: GmailPart[]): GmailPart => ({
    mimeType,
    ...(data !== undefined && { body: { data: b64(data) } }),
    ...(parts && { parts }),
  });
  const withPayload = (payload: GmailPart, extra: Partial<GmailMessage> = {}) => gmailMessageToRecord({ id: 'm1', payload, ...extra });

  it('reads headers without case, normalises addresses, and keeps only addresses with "@"', () => {
    const record = gmailMessageToRecord({
      id: 'm1',
      threadId: 't1',
      payload: {
        headers: [
          { name: 'FROM', value: '"Ada L." <Ada@Example.COM>' },
          { name: 'to', value: 'Bo <BO@x.test>, undisclosed-recipients:;, cy@y.test ' },
          { name: 'Cc', value: ' Di@Z.test' },
          { name: 'subject', value: 'Plan' },
        ],
      },
    });
    expect([record.from, record.to, record.cc, record.subject]).toEqual(['ada@example.com', ['bo@x.test', 'cy@y.test'], ['di@z.test'], 'Plan']);
    expect(record.payload).toEqual({ gmailId: 'm1', labelIds: [], snippet: '', historyId: '' });

    const quoted = gmailMessageToRecord({
      id: 'm3',
      payload: {
        headers: [
          { name: 'From', value: '"Boss <boss@home>" <Me@Elsewhere.test>' },
          { name: 'To', value: '"Smith, Jo" <jo@x.test>, Team: Ann <ann@x.test>, bo@x.test;' },
        ],
      },
    });
    expect([quoted.from, quoted.to, quoted.fromHeader]).toEqual([
      'me@elsewhere.test',
      ['jo@x.test', 'ann@x.test', 'bo@x.test'],
      '"Boss <boss@home>" <Me@Elsewhere.test>',
    ]);

    const noAt = gmailMessageToRecord({ id: 'm2', payload: { headers: [{ name: 'From', value: 'Mail Delivery Subsystem' }] } });
    expect([noAt.from, noAt.to, noAt.subject]).toEqual(['', [], '']);
  });

  it.each([
    [
      'plain before HTML, depth first',
      part('multipart/mixed', undefined, [part('multipart/alternative', undefined, [part('text/html', '<p>html</p>'), part('text/plain', 'plain')])]),
      'plain',
    ],
    ['a part before its own sub-parts', part('text/plain', 'outer', [part('text/plain', 'inner')]), 'outer'],
    [
      'a plain part without data is passed over',
      part('multipart/alternative', undefined, [part('text/plain'), part('text/html', '<b>bold</b> &amp; more')]),
      'bold & more',
    ],
    [
      'HTML with a style block, a script and entities',
      part(
        'text/html',
        '<html><head><STYLE type="text/css">p { color: red }</STYLE></head><body><p>Hi&nbsp;there,</p><script>alert(1)</script><p>1 &lt; 2 &gt; 0</p>\n\n</body></html>',
      ),
      'Hi there, 1 < 2 > 0',
    ],
    [
      'HTML with escaped markup: each entity decoded once',
      part('text/html', '<p>Type &amp;lt;b&amp;gt; for bold, &amp;amp; &#x263A; &#9731;</p>'),
      'Type &lt;b&gt; for bold, &amp; ☺ ☃',
    ],
    [
      'HTML with hidden elements',
      part(
        'text/html',
        '<div>Seen</div><div style="color: red; DISPLAY : none">preheader</div><span hidden>tracking <b>words</b></span><p style="display:block">too</p>',
      ),
      'Seen too',
    ],
    ["the payload's own body", { mimeType: 'application/octet-stream', body: { data: b64('Grüße — ✓') } }, 'Grüße — ✓'],
    ['nothing at all', { mimeType: 'multipart/mixed', parts: [] }, ''],
    ['undecodable data', { mimeType: 'text/plain', body: { data: '%%%' } }, ''],
  ])('body: %s', (_case, payload, text) => {
    expect(withPayload(payload).bodyText).toBe(text);
  });

  it('decodes URL-safe base64 without padding', () => {
    const data = b64('subjects?>>'); // contains "-" or "_" and no padding
    expect(data).toMatch(/[-_]/);
    expect(withPayload({ mimeType: 'text/plain', body: { data } }).bodyText).toBe('subjects?>>');
  });

  it.each([
    ['the internal date', { internalDate: '1706745600000' }, 'Mon, 1 Jan 2024 10:00:00 +0000', '2024-02-01T00:00:00.000Z'],
    ['the Date header when there is no internal date', {}, 'Mon, 1 Jan 2024 10:00:00 +0100', '2024-01-01T09:00:00.000Z'],
    ['the Date header when the internal date is not a number', { internalDate: 'soon' }, 'Tue, 2 Jan 2024 08:00:00 GMT', '2024-01-02T08:00:00.000Z'],
    ['the epoch when neither reads', { internalDate: '' }, 'yesterday-ish', '1970-01-01T00:00:00.000Z'],
    ['the epoch for an internal date out of range', { internalDate: '1e300' }, '', '1970-01-01T00:00:00.000Z'],
  ])('sentAt from %s', (_case, extra, date, sentAt) => {
    expect(withPayload({ headers: [{ name: 'Date', value: date }] }, extra).sentAt).toBe(sentAt);
  });
});

describe('recognizeParticipants', () => {
  it('takes the busiest domain as home; a tie goes to the alphabetically smaller domain', () => {
    expect(recognizeParticipants(['ann@beta.test', 'bob@alpha.test', 'cy@gamma.test', 'di@beta.test', 'ed@alpha.test'])).toEqual({
      people: ['Ann', 'Bob', 'Cy', 'Di', 'Ed'],
      projects: ['Beta', 'Gamma'],
    });
  });

  it('names people from their addresses and organisations from their domains', () => {
    expect(recognizeParticipants(['mary-jane..watson_x@home.test', 'MJ@home.test', 'mj@home.test', '@odd.test', 'ops@acme.co.uk'])).toEqual({
      people: ['@odd.test', 'MJ', 'Mary Jane Watson X', 'Mj', 'Ops'],
      projects: ['Acme', 'Odd'],
    });
  });
});

describe('the Gmail connector', () => {
  it('of 120 messages reads the 100 of one list request, spam and trash left out', async () => {
    const mailbox = Array.from({ length: 120 }, (_, n) => plainMessage(n + 1));
    const stand = gmail(mailbox);
    const { events, stored } = await ingestGmail(stand);
    expect(stand.requests[0]).toEqual({ path: '/messages?maxResults=100&includeSpamTrash=false', authorization: 'Bearer token-1' });
    expect(stand.requests).toHaveLength(101);
    expect(stand.requests.filter((r) => r.path.startsWith('/messages?'))).toHaveLength(1);
    expect(events.filter((e) => e.kind === 'progress')).toHaveLength(2);
    expect(stored).toMatchObject({ source: 'gmail', threadsRead: 7, recognized: { network: 101, projects: 3, commitments: 0 } });
  });

  it('reads no more than four messages ahead of the reader, and nothing once it stops', async () => {
    const stand = gmail(Array.from({ length: 9 }, (_, n) => plainMessage(n + 1)));
    const stream = connector(stand).connector.stream()[Symbol.asyncIterator]();
    expect((await stream.next()).value).toMatchObject({ id: 'id1', from: 'p1@client1.test', to: ['me@home.test'], bodyText: 'Body 1' });
    expect(stand.requests.map((r) => r.path)).toEqual([
      '/messages?maxResults=100&includeSpamTrash=false',
      ...[1, 2, 3, 4, 5].map((n) => `/messages/id${n}?format=full`),
    ]);
    await stream.return?.(undefined);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(stand.requests).toHaveLength(6);
  });

  it('an empty mailbox gives zero threads and empty lists', async () => {
    const { last } = await ingestGmail(gmail([]));
    expect(last).toEqual({
      kind: 'result',
      result: {
        source: 'gmail',
        threadsRead: 0,
        recognized: { network: 0, projects: 0, commitments: 0 },
        people: [],
        projects: [],
        commitments: { open: 0, broken: 0 },
      },
    });
  });

  it('a sender without "@" adds no person', async () => {
    const { last } = await ingestGmail(gmail([plainMessage(1, 'MAILER-DAEMON')]));
    expect(last).toMatchObject({ result: { people: ['Me'], recognized: { network: 1 } } });
  });

  it('a message whose only body is HTML with a style block reads as its text', async () => {
    const html = plainMessage(1);
    html.payload = { ...html.payload, mimeType: 'text/html', body: { data: b64('<style>.x{font:bold}</style><div class="x">Board pack attached</div>') } };
    const stream = connector(gmail([html])).connector.stream();
    const records = [];
    for await (const record of stream) records.push(record);
    expect(records.map((r) => r.bodyText)).toEqual(['Board pack attached']);
  });

  it('a 401 fetches a new token and repeats the request once', async () => {
    const stand = gmail([plainMessage(1)], { tokens: ['token-2'] });
    const { connector: gmailConnector, asked } = connector(stand, ['token-1', 'token-2']);
    const records = [];
    for await (const record of gmailConnector.stream()) records.push(record);
    expect(records.map((r) => r.id)).toEqual(['id1']);
    expect(asked()).toBe(2);
    expect(stand.requests.map((r) => r.authorization)).toEqual(['Bearer token-1', 'Bearer token-2', 'Bearer token-2']);
  });

  it.each([
    ['two 401s', { status: 401 }, 'Gmail authorization failed (401)', true],
    ['a 403 without a reason', { status: 403, body: 'not json' }, 'Gmail authorization failed (403)', true],
    [
      'a 403 for permissions',
      { status: 403, body: { error: { errors: [{ reason: 'insufficientPermissions' }] } } },
      'Gmail authorization failed (403: insufficientPermissions)',
      true,
    ],
    [
      'a 403 rate limit',
      { status: 403, body: { error: { errors: [{ reason: 'userRateLimitExceeded' }] } } },
      'Gmail rate limited (userRateLimitExceeded) on /messages/id1?format=full',
      false,
    ],
    ['a 500', { status: 500 }, 'Gmail API error 500 on /messages/id1?format=full', false],
  ])('%s ends the run with one error event', async (_case, answer, error, authError) => {
    const stand = gmail([plainMessage(1)], { tokens: ['token-1', 'token-2'], answers: { '/messages/id1?format=full': [answer, answer] } });
    const { events, stored } = await ingestGmail(stand, ['token-1', 'token-2']);
    expect(events.filter((e) => e.kind === 'error')).toEqual([{ kind: 'error', error, ...(authError && { authError: true }) }]);
    expect(events.at(-1)?.kind).toBe('error');
    expect(stored).toBeNull();
  });

  it('a token that cannot be had is an authorisation failure', async () => {
    const { last } = await ingestGmail(gmail([]), []);
    expect(last).toEqual({ kind: 'error', error: 'Gmail access token request failed (HTTP 503)', authError: true });

    const empty = new GmailConnector({ getAccessToken: async () => '', fetchFn: gmail([]).fetchFn, apiBase: BASE });
    await expect(empty.stream()[Symbol.asyncIterator]().next()).rejects.toEqual(new GmailAuthError('Gmail token unavailable'));
  });
});
