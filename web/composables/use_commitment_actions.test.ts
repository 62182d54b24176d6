import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QzTransportError } from '../runtime/qz_transport_error';
import { setRuntimeClient } from '../runtime/runtime_client';
import { deferred, nextFrame } from '../test_support/mount_app';
import { WorkspaceRuntime } from '../workspace/workspace_runtime.test_support';
import { useAnnouncer } from './use_announcer';
import { useCommitmentActions, type CommitmentRequest } from './use_commitment_actions';

let runtime: WorkspaceRuntime;
beforeEach(() => {
  setActivePinia(createPinia());
  runtime = new WorkspaceRuntime().install();
  useAnnouncer().announce('');
});
afterEach(() => setRuntimeClient(null));

describe('the commitment actions', () => {
  it.each([
    [{ action: 'complete', ref: 'c1', what: 'Send the deck' }, 'complete-commitment', { commitment_ref: 'c1' }, '“Send the deck” is marked done.'],
    [{ action: 'dismiss', ref: 'c1', what: '' }, 'dismiss-commitment', { commitment_ref: 'c1' }, 'The commitment is marked as not a commitment.'],
    [
      { action: 'snooze', ref: 'c1', what: 'Send the deck', day: '2024-04-02' },
      'snooze-commitment',
      { commitment_ref: 'c1', until: '2024-04-02' },
      '“Send the deck” is snoozed until Tuesday, April 2, 2024.',
    ],
    [
      { action: 'correct', ref: 'c1', what: 'Send the deck', day: '2024-02-29' },
      'correct-commitment-due',
      { commitment_ref: 'c1', due_date: '2024-02-29' },
      '“Send the deck” is now due Thursday, February 29, 2024.',
    ],
  ] as [CommitmentRequest, string, object, string][])(
    '%j runs %s with %j, reads the view again and announces it',
    async (request, name, payload, announced) => {
      const outcome = await useCommitmentActions().run(request);
      expect(outcome).toEqual({ ok: true, error: '' });
      expect(runtime.acts).toEqual([{ name, payload }]);
      expect(runtime.reads).toContain('/api/view');
      await nextFrame();
      expect(useAnnouncer().regions.polite).toBe(announced);
    },
  );

  it.each([
    ['a day that is not one', { action: 'snooze', ref: 'c1', what: '', day: '2024-02-30' }, null, 'Enter a day written YYYY-MM-DD.', 0],
    ['no day at all', { action: 'correct', ref: 'c1', what: '' }, null, 'Enter a day written YYYY-MM-DD.', 0],
    [
      'a refusal in the runtime’s words',
      { action: 'complete', ref: 'x', what: '' },
      { status: 'error', error: 'complete-commitment: no commitment "x"' },
      'complete-commitment: no commitment "x"',
      1,
    ],
    ['a refusal without words', { action: 'dismiss', ref: 'x', what: '' }, { status: 'nope' }, 'The knowledge layer refused the change.', 1],
    ['an unreachable runtime', { action: 'complete', ref: 'x', what: '' }, new QzTransportError('x', 0), 'Couldn’t reach the knowledge layer.', 1],
    ['a failure of the page', { action: 'complete', ref: 'x', what: '' }, new TypeError('broken'), 'The action failed. Try again.', 1],
  ] as [string, CommitmentRequest, unknown, string, number][])(
    '%s fails with its text, announces nothing and leaves the view',
    async (_case, request, answer, error, sent) => {
      runtime.onAct = () => {
        if (answer instanceof Error) throw answer;
        return answer;
      };
      expect(await useCommitmentActions().run(request)).toEqual({ ok: false, error });
      expect(runtime.acts).toHaveLength(sent);
      expect(runtime.reads).toEqual([]);
      await nextFrame();
      expect(useAnnouncer().regions.polite).toBe('');
    },
  );

  it('runs one action at a time: another asked meanwhile is ignored', async () => {
    const held = deferred<unknown>();
    runtime.onAct = () => held.promise;
    const actions = useCommitmentActions();
    const first = actions.run({ action: 'complete', ref: 'a', what: '' });
    expect(actions.running.value).toEqual({ action: 'complete', ref: 'a', what: '' });
    expect(await actions.run({ action: 'dismiss', ref: 'b', what: '' })).toEqual({ ok: false, error: '' });
    held.resolve({ status: 'ok' });
    expect(await first).toEqual({ ok: true, error: '' });
    expect([runtime.acts.map((call) => call.name), actions.running.value]).toEqual([['complete-commitment'], null]);
  });
});
