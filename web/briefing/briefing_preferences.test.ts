import { afterEach, describe, expect, it, vi } from 'vitest';
import { derivePreferences, identityDefaults } from '../onboarding/identity_preferences';
import { SAMPLE_MAILBOX_ID } from '../onboarding/sources/sample_mailbox';
import { useRuntimeStore } from '../runtime/runtime_store';
import { RuntimeClient } from '../runtime/runtime_client';
import { QzTransportError } from '../runtime/qz_transport_error';
import { mountWorkspace, type MountedWorkspace } from '../workspace/mount_workspace.test_support';
import { WorkspaceRuntime } from '../workspace/workspace_runtime.test_support';
import { briefingPreferences, SAMPLE_MAILBOX_SOURCE, sendBriefingPreferences, SET_BRIEFING_PREFERENCES } from './briefing_preferences';
import { useBriefingSyncStore } from './briefing_sync_store';

vi.mock('../account/session_instance', () => ({ getAccountSession: async () => ({ claims: () => null }) }));

const DEFAULTS = {
  days: 'Weekdays',
  time: '07:30',
  work_start: '08:00',
  work_end: '18:30',
  rules: 'broken_commitment,blocked_project,one_on_one_prep',
  as_of: '',
};

describe('the preferences the runtime is told', () => {
  it.each([
    ['the identity step’s defaults', derivePreferences({ ...identityDefaults('Ada') }), 'gmail', DEFAULTS],
    [
      'every rule on, another schedule, the sample mailbox',
      {
        ...identityDefaults(),
        briefing_days: 'Every day',
        briefing_time: '06:15',
        work_start: '09:00',
        work_end: '17:00',
        needs_decision_needed: true,
        needs_new_escalation: true,
      },
      SAMPLE_MAILBOX_SOURCE,
      {
        days: 'Every day',
        time: '06:15',
        work_start: '09:00',
        work_end: '17:00',
        rules: 'broken_commitment,blocked_project,one_on_one_prep,decision_needed,new_escalation',
        as_of: '2024-04-01',
      },
    ],
    [
      'every rule off: the catalogue order holds, an empty list is sent',
      {
        needs_broken_commitment: false,
        needs_blocked_project: false,
        needs_one_on_one_prep: false,
        needs_decision_needed: false,
        needs_new_escalation: false,
      },
      null,
      { ...DEFAULTS, rules: '' },
    ],
    [
      'only later rules on, listed by priority whatever the answers’ order',
      { needs_new_escalation: true, needs_decision_needed: true, needs_broken_commitment: false, needs_blocked_project: false, needs_one_on_one_prep: false },
      'gmail',
      { ...DEFAULTS, rules: 'decision_needed,new_escalation' },
    ],
    ['nothing stored', null, null, DEFAULTS],
    [
      'malformed answers fall back to the defaults',
      { briefing_days: 'Mondays', briefing_time: '7:30', work_start: '25:00', work_end: 1830, needs_blocked_project: 'no' },
      'gmail',
      DEFAULTS,
    ],
  ])('%s', (_case, identity, source, expected) => {
    expect(briefingPreferences(identity, source)).toEqual(expected);
  });

  it('knows the sample mailbox by the id its own module gives it', () => {
    expect(SAMPLE_MAILBOX_SOURCE).toBe(SAMPLE_MAILBOX_ID);
  });
});

describe('sending them', () => {
  const offering = (names: string[]) => {
    const runtime = new WorkspaceRuntime();
    runtime.operations = names.map((name) => ({ name, inputs: [] }));
    return runtime;
  };

  it.each([
    ['offers the action and takes them', [SET_BRIEFING_PREFERENCES], { status: 'ok', error: '' }, 'taken', 1],
    ['refuses them', [SET_BRIEFING_PREFERENCES], { status: 'error', error: 'set-briefing-preferences: "time" must be HH:MM' }, 'failed', 1],
    ['lacks the action', ['set-owner'], { status: 'ok' }, 'not-offered', 0],
  ])('to a runtime that %s answers %s', async (_case, names, answer, outcome, sent) => {
    const runtime = offering(names);
    runtime.onAct = () => answer;
    expect(await sendBriefingPreferences(new RuntimeClient(runtime), DEFAULTS)).toBe(outcome);
    expect(runtime.acts).toEqual(sent === 0 ? [] : [{ name: SET_BRIEFING_PREFERENCES, payload: DEFAULTS }]);
  });

  it('to a runtime that cannot be reached fails quietly', async () => {
    const runtime = offering([SET_BRIEFING_PREFERENCES]);
    runtime.actionsFailure = new QzTransportError('qz request failed: x', 0);
    expect(await sendBriefingPreferences(new RuntimeClient(runtime), DEFAULTS)).toBe('failed');
  });
});

describe('keeping the runtime told in the workspace', () => {
  let app: MountedWorkspace | null = null;
  afterEach(() => {
    app?.unmount();
    app = null;
  });

  const told = () => app!.runtime.acts.filter((call) => call.name === SET_BRIEFING_PREFERENCES).map((call) => call.payload);

  it('tells a ready runtime the stored answers once, reads the view again, and tells it again only after a change or a restart', async () => {
    app = await mountWorkspace(
      '/projects',
      (runtime) => {
        runtime.operations = [{ name: SET_BRIEFING_PREFERENCES, inputs: [] }];
        runtime.view = { articles: [] };
      },
      async (kv) => {
        await kv.set(['onboarding', 'step', 'identity'], { ...identityDefaults('Ada'), briefing_time: '08:45', needs_new_escalation: true });
        await kv.set(['tenant', 'ingestion'], { source: SAMPLE_MAILBOX_ID });
      },
    );
    await app.settle();
    const first = { ...DEFAULTS, time: '08:45', rules: 'broken_commitment,blocked_project,one_on_one_prep,new_escalation', as_of: '2024-04-01' };
    expect(told()).toEqual([first]);
    // The needs-me list depends on them: the view is read again after the runtime took them.
    expect(app.runtime.reads.filter((path) => path === '/api/view').length).toBe(2);

    // Moving between screens tells it nothing new.
    await app.router.push('/review');
    await app.settle();
    await app.router.push('/briefing');
    await app.settle();
    expect(told()).toEqual([first]);

    // A change of the answers is told at once.
    await app.kv.set(['onboarding', 'step', 'identity'], { ...identityDefaults('Ada'), briefing_days: 'Every day' });
    await useBriefingSyncStore().sync();
    expect(told()).toEqual([first, { ...DEFAULTS, days: 'Every day', as_of: '2024-04-01' }]);

    // A runtime that went away and came back is told again.
    const runtime = useRuntimeStore();
    app.runtime.viewFailure = new QzTransportError('qz request failed: x', 0);
    await runtime.hydrateQz();
    await app.settle();
    app.runtime.viewFailure = null;
    await runtime.hydrateQz();
    await app.settle();
    expect(told()).toHaveLength(3);
    expect(told()[2]).toEqual(told()[1]);
  });

  it('asks a runtime without the action nothing, and does not keep reading its catalogue', async () => {
    app = await mountWorkspace('/projects', (runtime) => {
      runtime.view = { articles: [] };
    });
    await app.settle();
    await app.router.push('/review');
    await app.settle();
    expect(told()).toEqual([]);
    expect(app.runtime.reads.filter((path) => path === '/api/actions').length).toBe(2); // the store's own, and one look for the action
  });
});
