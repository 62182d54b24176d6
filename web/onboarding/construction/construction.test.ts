// Construction against a scripted runtime (prospects, artifacts, statistics, a recognition
// whose answer the test releases), with fake timers for the watch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryKvStore } from '../../platform/memory_kv_store';
import { QzTransportError } from '../../runtime/qz_transport_error';
import { RuntimeClient } from '../../runtime/runtime_client';
import { ScriptedRuntime } from '../../runtime/scripted_runtime.test_support';
import { FixtureConnector } from '../sources/fixture_connector';
import { SAMPLE_MAILBOX_OWNER } from '../sources/sample_mailbox';
import type { Connector, SourceMessage } from '../sources/source_message';
import { CONSTRUCTION_KEY, INGESTION_KEY } from '../tenant_records';
import type { ConstructionEvent } from './construct';
import { formatArtifact, headerDate } from './format_artifact';
import { planConstruction, type ConstructionRecord } from './plan';
import { runConstruction, type RunConstructionOptions } from './run_construction';

function message(n: number, cc: string[] = []): SourceMessage {
  return {
    id: `m${n}`,
    threadId: `t${n}`,
    from: 'ada@example.test',
    to: ['bo@example.test', 'cy@example.test'],
    cc,
    subject: `Subject ${n}`,
    bodyText: `Body ${n}`,
    sentAt: '2024-01-01T09:00:00.000Z',
    payload: {},
  };
}

/** A source of `count` messages that counts how many were read from it. */
function source(count: number) {
  const state = { read: 0 };
  const connector: Connector = {
    id: 'divuride',
    scope: 'simulated.readonly',
    async *stream() {
      for (let n = 1; n <= count; n++) {
        state.read += 1;
        yield message(n);
      }
    },
  };
  return { connector, state };
}

let runtime: ScriptedRuntime;
let kv: MemoryKvStore;
beforeEach(async () => {
  vi.useFakeTimers();
  runtime = new ScriptedRuntime();
  kv = new MemoryKvStore();
  await kv.set(INGESTION_KEY, { source: 'divuride' });
});
afterEach(() => vi.useRealTimers());

/** Runs construction over `count` messages, letting `ms` of fake time pass. */
async function run(count: number, ms: number, options: Partial<RunConstructionOptions> = {}) {
  const events: ConstructionEvent[] = [];
  const { connector, state } = source(count);
  const done = runConstruction((event) => events.push(event), {
    client: new RuntimeClient(runtime),
    store: kv,
    createConnector: (id) => (id === 'divuride' ? connector : null),
    userName: '  Ada  ',
    ...options,
  });
  await vi.advanceTimersByTimeAsync(ms);
  await done;
  return { events, read: state.read, result: events.find((e) => e.kind === 'result') };
}

const recognizing = (events: ConstructionEvent[]) => events.filter((e) => e.kind === 'progress' && e.stage === 'recognizing');

describe('the plan', () => {
  it.each([
    {
      identities: 3,
      articles: 0,
      records: 12,
      rows: [
        ['network', 'Network', 3, '3 recognized → capability built'],
        ['briefing', 'Composing your briefing & team graph', 12, 'from 12 recognized facts — your real world'],
      ],
      skipped: ['Projects'],
      note: 'No Projects recognized yet → that stays dormant until they appear.',
    },
    {
      identities: 0,
      articles: 0,
      records: 0,
      rows: [['briefing', 'Composing your briefing & team graph', 0, 'from 0 recognized facts — your real world']],
      skipped: ['Network', 'Projects'],
      note: 'No Network, Projects recognized yet → those stay dormant until they appear.',
    },
    {
      identities: 1,
      articles: 2,
      records: 9,
      rows: [
        ['network', 'Network', 1, '1 recognized → capability built'],
        ['projects', 'Projects', 2, '2 recognized → capability built'],
        ['briefing', 'Composing your briefing & team graph', 9, 'from 9 recognized facts — your real world'],
      ],
      skipped: [],
      note: 'Your workspace is grounded in what was just recognized.',
    },
  ])('$identities identities, $articles articles, $records records', ({ identities, articles, records, rows, skipped, note }) => {
    const byType = { person: identities };
    const record = planConstruction({ identities: Array(identities).fill({}), articles: Array(articles).fill({}) }, '', { records, byType });
    expect(record.plan.rows.map((r) => [r.entity, r.label, r.count, r.detail])).toEqual(rows);
    expect(record.plan.skipped).toEqual(skipped);
    expect(record.plan.note).toBe(note);
    expect(record.userName).toBe('there');
    expect(record.capabilities).toEqual([
      { entity: 'network', label: 'Network', count: identities },
      { entity: 'projects', label: 'Projects', count: articles },
    ]);
    expect(record.surfaced).toEqual({ records, byType });
  });

  it('formats an artifact with a Cc line only when there are copies, and the send date', () => {
    const date = 'Date: Mon, 01 Jan 2024 09:00:00 -0000';
    expect(formatArtifact(message(1))).toBe(`From: ada@example.test\nTo: bo@example.test, cy@example.test\nSubject: Subject 1\n${date}\n\nBody 1`);
    expect(formatArtifact(message(2, ['di@example.test', 'ed@example.test']))).toBe(
      `From: ada@example.test\nTo: bo@example.test, cy@example.test\nCc: di@example.test, ed@example.test\nSubject: Subject 2\n${date}\n\nBody 2`,
    );
  });

  it.each([
    ['a send time', '2024-02-29T23:59:59.000Z', 'Thu, 29 Feb 2024 23:59:59 -0000'],
    ['the epoch a source falls back to', '1970-01-01T00:00:00.000Z', null],
    ['an empty time', '', null],
    ['a time that does not read', 'yesterday-ish', null],
  ])('gives a Date line for %s only when it read', (_case, sentAt, header) => {
    expect(headerDate(sentAt)).toBe(header);
    const raw = formatArtifact({ ...message(1), sentAt });
    expect((raw.split('\n\n')[0] ?? '').split('\n').filter((l) => l.startsWith('Date: '))).toEqual(header === null ? [] : [`Date: ${header}`]);
  });
});

describe('construction', () => {
  it('attaches 3 of 3 messages, and 8 of 50 (the ninth is read and dropped)', async () => {
    runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
    const small = await run(3, 70_000);
    expect(runtime.artifacts).toHaveLength(3);
    expect(small.events.filter((e) => e.kind === 'progress' && e.stage === 'reading').map((e) => e.kind === 'progress' && e.emailsRead)).toEqual([1, 2, 3]);
    expect(runtime.artifacts[0]).toEqual({ prospect_ref: 'prospect-1', raw_content: formatArtifact(message(1)), label: 'Subject 1' });

    runtime = new ScriptedRuntime();
    runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
    await kv.delete(CONSTRUCTION_KEY);
    const large = await run(50, 70_000);
    expect(runtime.artifacts).toHaveLength(8);
    expect(large.read).toBe(9);
  });

  it('finds the workspace prospect by name, or creates it once', async () => {
    runtime.prospects = [
      { name: 'Divuride: workspace ', id: 'near-miss' },
      { name: 'Divuride: workspace', id: 'p-7' },
    ];
    runtime.recognizeAfter(0, { status: 'ok' });
    await run(1, 70_000);
    expect(runtime.calls).not.toContain('POST /api/act create-prospect');
    expect(runtime.artifacts[0]?.prospect_ref).toBe('p-7');
  });

  it('a successful recognition is watched past the minimum, then the record is stored before it is reported', async () => {
    runtime.identities = [{}, {}];
    runtime.stats = { records: 6, byType: { person: 2, org: 1, commitment: 3 } };
    runtime.recognizeAfter(10_000, { status: 'ok', error_code: '' });
    // The order of storing and reporting, as the store and the screen see it.
    const order: string[] = [];
    const set = kv.set.bind(kv);
    kv.set = async (key, value, options) => {
      await set(key, value, options);
      order.push(`stored ${key.join('/')}`);
    };
    const events: ConstructionEvent[] = [];
    const { connector } = source(2);
    const done = runConstruction(
      (event) => {
        events.push(event);
        order.push(`reported ${event.kind}`);
      },
      { client: new RuntimeClient(runtime), store: kv, createConnector: () => connector, userName: ' Ada ' },
    );
    await vi.advanceTimersByTimeAsync(70_000);
    await done;
    // Polls every 2 s from 0; the first one after 60 s ends the watch.
    expect(recognizing(events)).toHaveLength(32);
    const result = events.at(-1);
    expect(result).toMatchObject({ kind: 'result', recognition: 'ok', gateMet: true });
    const record = (result as { result: ConstructionRecord }).result;
    expect(record.userName).toBe('Ada');
    expect(record.surfaced).toEqual(runtime.stats);
    expect(order.slice(-2)).toEqual(['stored tenant/construction', 'reported result']);
    expect(await kv.get(CONSTRUCTION_KEY)).toEqual(record);
  });

  it('"unavailable-offline" after 5 s ends the watch at the next poll, with recognition unavailable', async () => {
    runtime.stats = { records: 9, byType: { a: 1, b: 1, c: 1 } };
    runtime.recognizeAfter(5_000, { status: 'ok', error_code: 'unavailable-offline' });
    const { events, result } = await run(2, 20_000);
    expect(recognizing(events)).toHaveLength(4); // at 0, 2, 4 and 6 s
    expect(result).toMatchObject({ recognition: 'unavailable', gateMet: false });
  });

  it('an unanswered recognition ends the watch after five minutes', async () => {
    const { events, result } = await run(1, 301_000);
    expect(recognizing(events)).toHaveLength(151); // 0 to 300 s
    expect(result).toMatchObject({ recognition: 'unavailable', gateMet: false });
  });

  it('failing statistics polls count as nothing found', async () => {
    runtime.getJson = async (path) => {
      if (path === '/api/stats') throw new QzTransportError('qz runtime starting', 503);
      return { prospects: [], identities: [], articles: [] };
    };
    runtime.recognizeAfter(0, { status: 'error' });
    const { events, result } = await run(1, 5_000);
    expect(recognizing(events)[0]).toMatchObject({ records: 0, entityTypes: 0, byType: {} });
    expect(result).toMatchObject({ recognition: 'unavailable', result: { surfaced: { records: 0, byType: {} } } });
  });

  it('an attachment the runtime refuses ends the run with its error and stores nothing', async () => {
    runtime.attachAnswer = { status: 'error', error: 'attach-artifact: input "raw_content" is empty', result: null };
    const { events } = await run(3, 70_000);
    expect(events).toEqual([
      { kind: 'connected', source: 'divuride' },
      { kind: 'error', error: 'attach-artifact: input "raw_content" is empty' },
    ]);
    expect(runtime.calls).not.toContain('POST /api/recognize');
    expect(await kv.get(CONSTRUCTION_KEY)).toBeNull();
  });

  it('a record the store cannot save ends the run with the store error instead of a result', async () => {
    runtime.recognizeAfter(0, { status: 'error' });
    kv.set = () => Promise.reject(new Error('sql: database or disk is full'));
    const { events } = await run(1, 5_000);
    expect(events.some((e) => e.kind === 'result')).toBe(false);
    expect(events.at(-1)).toEqual({ kind: 'error', error: 'sql: database or disk is full' });
  });

  it('a create-prospect answer without a reference fails with that answer', async () => {
    runtime.postJson = async () => ({ status: 'error', error: 'busy', result: null });
    const { events } = await run(1, 1_000);
    expect(events.at(-1)).toEqual({ kind: 'error', error: 'create-prospect returned no ref: {"status":"error","error":"busy","result":null}' });
  });

  it('a 503 while the prospect is looked up ends the run with "qz runtime starting"', async () => {
    runtime.viewFailure = new QzTransportError('qz runtime starting', 503);
    const { events } = await run(1, 1_000);
    expect(events.at(-1)).toEqual({ kind: 'error', error: 'qz runtime starting' });
    expect(await kv.get(CONSTRUCTION_KEY)).toBeNull();
  });

  it.each([
    [null, 'no ingestion result — connect a source first'],
    [{ threadsRead: 3 }, 'no ingestion result — connect a source first'],
    [{ source: 'slack' }, 'unknown connector: slack'],
  ])('with the ingestion %j it reports "%s"', async (ingestion, error) => {
    if (ingestion === null) await kv.delete(INGESTION_KEY);
    else await kv.set(INGESTION_KEY, ingestion);
    const { events } = await run(1, 1_000);
    expect(events).toEqual([{ kind: 'error', error }]);
  });
});

describe('naming the owner', () => {
  const firstAttach = () => runtime.calls.indexOf('POST /api/act attach-artifact');

  it.each([
    ['offers set-owner', ['create-prospect', 'set-owner', 'attach-artifact'], { name: ' Ada ', email: 'ada@x.test' }, [{ email: 'ada@x.test', name: 'Ada' }]],
    ['offers set-owner, no name entered', ['set-owner'], { email: 'ada@x.test' }, [{ email: 'ada@x.test' }]],
    ['lacks set-owner', ['create-prospect', 'attach-artifact'], { name: 'Ada', email: 'ada@x.test' }, []],
    ['has no catalogue', null, { name: 'Ada', email: 'ada@x.test' }, []],
  ] as const)('a runtime that %s is asked before the first message accordingly', async (_case, operations, owner, named) => {
    runtime.operations = operations === null ? null : [...operations];
    runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
    const { events } = await run(3, 70_000, { owner: { ...owner } });
    expect(events.at(-1)?.kind).toBe('result');
    expect(runtime.owners).toEqual(named);
    const asked = runtime.calls.indexOf('POST /api/act set-owner');
    if (named.length > 0) expect(asked).toBeLessThan(firstAttach());
    else expect(asked).toBe(-1);
  });
});

it('a mailbox that names its own owner is recognised as theirs, not the account’s', async () => {
  runtime.operations = ['create-prospect', 'set-owner', 'attach-artifact'];
  runtime.recognizeAfter(0, { status: 'ok', error_code: '' });
  const sample = new FixtureConnector(() => []);
  const events: ConstructionEvent[] = [];
  const done = runConstruction((event) => events.push(event), {
    client: new RuntimeClient(runtime),
    store: kv,
    createConnector: () => sample,
    owner: { email: 'ada@x.test', name: 'Ada' },
  });
  await vi.advanceTimersByTimeAsync(70_000);
  await done;
  expect(runtime.owners).toEqual([{ email: SAMPLE_MAILBOX_OWNER.email, name: SAMPLE_MAILBOX_OWNER.name }]);
});

describe('replaying a stored record', () => {
  const stored = (surfaced?: unknown) => ({
    plan: { rows: [], skipped: [], note: '' },
    userName: 'Ada',
    capabilities: [],
    ...(surfaced !== undefined && { surfaced }),
  });

  it.each([
    ['3 types and 6 records', true, { records: 6, byType: { a: 1, b: 2, c: 3 } }],
    ['2 types and 6 records', false, { records: 6, byType: { a: 1, b: 5 } }],
    ['3 types and 5 records', false, { records: 5, byType: { a: 1, b: 2, c: 2 } }],
    ['no surfaced statistics', true, undefined],
  ])('with %s replays without touching the runtime (gateMet %s)', async (_name, gateMet, surfaced) => {
    await kv.set(CONSTRUCTION_KEY, stored(surfaced));
    const { events } = await run(3, 0);
    expect(events).toEqual([
      { kind: 'connected', source: 'cache' },
      { kind: 'result', result: stored(surfaced), recognition: 'ok', gateMet },
    ]);
    expect(runtime.calls).toEqual([]);
  });

  it.each(['ok', 'unavailable'] as const)('replays the recognition outcome "%s" the record was stored with', async (recognition) => {
    await kv.set(CONSTRUCTION_KEY, { ...stored(), recognition });
    const { events } = await run(3, 0);
    expect(events.at(-1)).toMatchObject({ kind: 'result', recognition });
  });

  it('stores the recognition outcome with the record it reports', async () => {
    runtime.recognizeAfter(0, { status: 'ok', error_code: 'unavailable-offline' });
    const { events } = await run(1, 5_000);
    expect(events.at(-1)).toMatchObject({ kind: 'result', recognition: 'unavailable' });
    expect(await kv.get(CONSTRUCTION_KEY)).toMatchObject({ recognition: 'unavailable' });
  });

  it('a record stored meanwhile by another run is not replaced, and is the one reported', async () => {
    runtime.recognizeAfter(0, { status: 'error' });
    const earlier = stored({ records: 1, byType: {} });
    const { events } = await run(1, 5_000, {
      createConnector: () => {
        void kv.set(CONSTRUCTION_KEY, earlier); // the other run finishes first
        return source(1).connector;
      },
    });
    expect(events.at(-1)).toMatchObject({ kind: 'result', result: earlier });
    expect(await kv.get(CONSTRUCTION_KEY)).toEqual(earlier);
  });
});
