import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QzTransportError, RUNTIME_NOT_STARTED } from './qz_transport_error';
import { setRuntimeClient } from './runtime_client';
import { RECHECK_DELAYS_MS, useRuntimeStore } from './runtime_store';
import { starting, WorkspaceRuntime } from '../workspace/workspace_runtime.test_support';

let runtime: WorkspaceRuntime;
beforeEach(() => {
  setActivePinia(createPinia());
  runtime = new WorkspaceRuntime().install();
});
afterEach(() => {
  setRuntimeClient(null);
});

describe('hydrateQz', () => {
  it('keeps the view through "starting", leaves everything on other failures, and reads the catalogue until it has one', async () => {
    const store = useRuntimeStore();
    runtime.view = { people: [{ id: 'p1' }] };
    runtime.actionsFailure = new QzTransportError('qz request failed: HTTP 500', 500);
    await store.hydrateQz();
    expect([store.qzView, store.qzActions, store.qzStarting]).toEqual([{ people: [{ id: 'p1' }] }, null, false]);

    runtime.viewFailure = starting();
    runtime.actionsFailure = null;
    runtime.operations = [{ name: 'create-person', inputs: ['name'] }];
    await store.hydrateQz();
    expect([store.qzView, store.qzStarting]).toEqual([{ people: [{ id: 'p1' }] }, true]);
    expect(store.qzActions).toEqual({ operations: [{ name: 'create-person', inputs: ['name'] }] });

    // Any other failure stops before the catalogue, keeps the view, and reads as unreachable.
    runtime.viewFailure = new QzTransportError('qz request failed: x', 0);
    runtime.reads = [];
    await store.hydrateQz();
    expect(runtime.reads).toEqual(['/api/view']);
    expect([store.qzView, store.status]).toEqual([{ people: [{ id: 'p1' }] }, 'unreachable']);

    runtime.viewFailure = null;
    runtime.view = {};
    await store.hydrateQz();
    expect([store.qzView, store.qzStarting]).toEqual([{}, false]);
    expect(runtime.reads).toEqual(['/api/view', '/api/view']);
  });

  it('keeps only well-formed catalogue entries', async () => {
    runtime.operations = [{ name: 'a', inputs: ['x', 3, 'y'] }, { name: '', inputs: [] }, 'odd', { inputs: [] }] as never;
    const store = useRuntimeStore();
    await store.hydrateQz();
    expect(store.qzActions).toEqual({ operations: [{ name: 'a', inputs: ['x', 'y'] }] });
  });
});

describe('a starting runtime', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const viewReads = () => runtime.reads.filter((path) => path === '/api/view').length;

  it('is read again with growing waits until it answers', async () => {
    runtime.viewFailure = starting();
    const store = useRuntimeStore();
    await store.hydrateQz();
    expect(store.status).toBe('starting');
    await vi.advanceTimersByTimeAsync(999);
    expect(viewReads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(viewReads()).toBe(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(viewReads()).toBe(3);
    runtime.viewFailure = null;
    runtime.view = { people: [] };
    await vi.advanceTimersByTimeAsync(4_000);
    expect([viewReads(), store.status, store.qzView]).toEqual([4, 'ready', { people: [] }]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(viewReads()).toBe(4);
  });

  it('that never comes up counts as down once the waits run out', async () => {
    const store = useRuntimeStore();
    runtime.getJson = async (path: string) => {
      runtime.reads.push(path);
      throw starting();
    };
    await store.hydrateQz();
    await vi.advanceTimersByTimeAsync(RECHECK_DELAYS_MS.reduce((sum, delay) => sum + delay, 0));
    expect(viewReads()).toBe(RECHECK_DELAYS_MS.length + 1);
    expect(store.status).toBe('down');
  });

  it('"not started" is down at once, not starting', async () => {
    runtime.viewFailure = new QzTransportError(RUNTIME_NOT_STARTED, 503);
    const store = useRuntimeStore();
    await store.hydrateQz();
    expect(store.status).toBe('down');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(viewReads()).toBe(1);
  });
});

describe('act', () => {
  it.each([
    [503, 'The knowledge layer is starting…'],
    [0, 'Couldn’t reach the knowledge layer.'],
    [502, 'The knowledge layer is unavailable.'],
  ])('a transport failure with status %i answers "%s"', async (status, text) => {
    runtime.onAct = () => {
      throw new QzTransportError('x', status);
    };
    expect(await useRuntimeStore().act('edit-person', {})).toEqual({ covered: false, action: 'edit-person', status: 'error', error: text });
  });

  it('lets any other failure through', async () => {
    runtime.onAct = () => {
      throw new TypeError('broken');
    };
    await expect(useRuntimeStore().act('x', {})).rejects.toThrow(TypeError);
  });
});

describe('resolveConflict', () => {
  // Each case: the kind, the value, what the runtime answers per operation, the outcome, the
  // operations sent, and whether the view was read again.
  const cases = [
    {
      kind: 'uphold',
      answers: {},
      outcome: { status: 'ok', error: '' },
      sent: [['resolve-conflict', { conflict_ref: 'c1', disposition: 'uphold-claim' }]],
      refreshed: true,
    },
    {
      kind: 'uphold',
      answers: { 'resolve-conflict': { status: 'error', error: '' } },
      outcome: { status: 'error', error: '' },
      sent: [['resolve-conflict', { conflict_ref: 'c1', disposition: 'uphold-claim' }]],
      refreshed: false,
    },
    {
      kind: 'supersede',
      value: '  May 3  ',
      answers: {},
      outcome: { status: 'ok', error: '' },
      sent: [
        ['resolve-conflict', { conflict_ref: 'c1', disposition: 'supersede-claim', value: 'May 3' }],
        ['mark-conflict-corrected', { conflict_ref: 'c1' }],
      ],
      refreshed: true,
    },
    { kind: 'supersede', value: '   ', answers: {}, outcome: { status: 'error', error: '' }, sent: [], refreshed: false },
    {
      kind: 'supersede',
      value: 'x',
      answers: { 'resolve-conflict': { status: 'error', error: 'no conflict' } },
      outcome: { status: 'error', error: 'no conflict' },
      sent: [['resolve-conflict', { conflict_ref: 'c1', disposition: 'supersede-claim', value: 'x' }]],
      refreshed: false,
    },
    {
      kind: 'supersede',
      value: 'x',
      answers: { 'resolve-conflict': { status: 'nope' } },
      outcome: { status: 'error', error: '' },
      sent: [['resolve-conflict', { conflict_ref: 'c1', disposition: 'supersede-claim', value: 'x' }]],
      refreshed: false,
    },
    {
      kind: 'supersede',
      value: 'x',
      answers: { 'mark-conflict-corrected': { status: 'error', error: 'later' } },
      outcome: { status: 'pending-correction', error: '' },
      sent: [
        ['resolve-conflict', { conflict_ref: 'c1', disposition: 'supersede-claim', value: 'x' }],
        ['mark-conflict-corrected', { conflict_ref: 'c1' }],
      ],
      refreshed: true,
    },
    { kind: 'complete', answers: {}, outcome: { status: 'ok', error: '' }, sent: [['mark-conflict-corrected', { conflict_ref: 'c1' }]], refreshed: true },
    {
      kind: 'complete',
      answers: { 'mark-conflict-corrected': { status: 'error' } },
      outcome: { status: 'error', error: '' },
      sent: [['mark-conflict-corrected', { conflict_ref: 'c1' }]],
      refreshed: false,
    },
  ] as const;

  it.each(cases)('$kind with answers $answers → $outcome.status $outcome.error', async ({ kind, answers, outcome, sent, refreshed, ...rest }) => {
    const value = 'value' in rest ? rest.value : undefined;
    runtime.onAct = ({ name }) => (answers as Record<string, unknown>)[name] ?? { status: 'ok', error: '' };
    const store = useRuntimeStore();
    expect(await store.resolveConflict(kind, { conflictRef: 'c1', value })).toEqual(outcome);
    expect(runtime.acts.map((call) => [call.name, call.payload])).toEqual(sent);
    expect(runtime.reads.includes('/api/view')).toBe(refreshed);
  });

  it('sends nothing without a conflict reference, whatever the kind', async () => {
    const store = useRuntimeStore();
    for (const kind of ['uphold', 'supersede', 'complete'] as const) {
      expect(await store.resolveConflict(kind, { conflictRef: '', value: 'x' })).toEqual({ status: 'error', error: '' });
    }
    expect(runtime.acts).toEqual([]);
  });

  it('reports a transport failure in the words of act', async () => {
    runtime.onAct = () => {
      throw new QzTransportError('x', 0);
    };
    expect(await useRuntimeStore().resolveConflict('uphold', { conflictRef: 'c1' })).toEqual({ status: 'error', error: 'Couldn’t reach the knowledge layer.' });
  });
});
