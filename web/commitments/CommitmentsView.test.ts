// The commitments screen in the whole front end, against a stand-in runtime that applies the
// four actions to its view the way the runtime does.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAnnouncer } from '../composables/use_announcer';
import { deferred, nextFrame } from '../test_support/mount_app';
import { mountWorkspace, type MountedWorkspace } from '../workspace/mount_workspace.test_support';
import type { ActCall, WorkspaceRuntime } from '../workspace/workspace_runtime.test_support';

vi.mock('../account/session_instance', () => ({ getAccountSession: async () => ({ claims: () => null }) }));

let app: MountedWorkspace | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

const get = (selector: string) => app!.wrapper.get(selector);
const all = (selector: string) => app!.wrapper.findAll(selector);
const card = (ref: string) => get(`[data-commitment-ref="${ref}"]`);
const polite = async () => {
  await nextFrame();
  return useAnnouncer().regions.polite;
};

type Record = { [member: string]: unknown };

function commitment(ref: string, role: string, due: string, fields: Record = {}): Record {
  return {
    commitment_ref: ref,
    who: role === 'promiser' ? 'Ada Lovelace' : 'Maya Chen',
    who_email: role === 'promiser' ? 'ada@example.test' : 'maya@example.test',
    what: `What ${ref}`,
    to: role === 'promiser' ? 'Elena Ruiz' : 'Ada Lovelace',
    due: '',
    due_date: due,
    article_ref: '',
    source_file: `${ref}.eml`,
    quote: `Quote ${ref}`,
    owner_role: role,
    snoozed_until: '',
    due_corrected: false,
    status: 'open',
    ...fields,
  };
}

// Applies each action to the view as the runtime would.
function behaveLikeTheRuntime(runtime: WorkspaceRuntime): void {
  runtime.onAct = ({ name, payload }: ActCall) => {
    const list = runtime.view.commitments as Record[];
    const index = list.findIndex((entry) => entry.commitment_ref === payload.commitment_ref);
    if (index < 0) return { status: 'error', error: `${name}: no commitment "${String(payload.commitment_ref)}"` };
    const target = list[index]!;
    if (name === 'complete-commitment') target.status = 'done';
    else if (name === 'dismiss-commitment') list.splice(index, 1);
    else if (name === 'snooze-commitment') target.snoozed_until = payload.until;
    else if (name === 'correct-commitment-due') Object.assign(target, { due_date: payload.due_date, due_corrected: true });
    return { status: 'ok', error: '', result: null };
  };
}

const TODAY = '2024-04-03'; // a Wednesday

// Opens the screen; unless told, after its groups grew to their first limit (a few cards a frame).
async function open(commitments: Record[], extra: Record = {}, path = '/commitments', options: { grow?: boolean } = {}) {
  app = await mountWorkspace(path, (runtime) => {
    runtime.view = {
      needs_me: { today: TODAY, as_of_fixed: true, schedule: { days: 'Weekdays', time: '07:30' }, next_briefing: '', items: [] },
      articles: [{ article_ref: 'larkspur', title: 'Larkspur migration' }],
      commitments,
      ...extra,
    };
    behaveLikeTheRuntime(runtime);
  });
  if (options.grow !== false) {
    for (let frames = 0; frames < 15; frames++) await nextFrame();
    await app.settle();
  }
  return app;
}

const layout = () =>
  all('[data-commitment-side]').map((side) => [
    side.get('h2').text(),
    side
      .findAll('[data-commitment-bucket]')
      .map((bucket) => [bucket.get('h3').text(), bucket.findAll('[data-commitment]').map((c) => c.attributes('data-commitment-ref'))]),
  ]);

describe('the commitments screen', () => {
  it('shows what the user owes and is owed, grouped and sorted by the resolved due day', async () => {
    await open([
      commitment('owe-later', 'promiser', '2024-05-01'),
      commitment('owe-late', 'promiser', '2024-03-29'),
      commitment('owe-week', 'promiser', '2024-04-05'),
      commitment('owed-none', 'promised_to', ''),
      commitment('owed-today', 'promised_to', TODAY),
      commitment('done', 'promiser', '2024-03-01', { status: 'done' }),
    ]);
    expect(get('h1').text()).toBe('Commitments');
    expect(get('[data-commitments-as-of]').text()).toBe('Grouped by due day as of Wednesday, April 3, 2024, the day of the sample mailbox’s mail.');
    expect(layout()).toEqual([
      [
        'I owe (3)',
        [
          ['Overdue (1)', ['owe-late']],
          ['This week (1)', ['owe-week']],
          ['Later (1)', ['owe-later']],
        ],
      ],
      [
        'Owed to me (2)',
        [
          ['Today (1)', ['owed-today']],
          ['No date (1)', ['owed-none']],
        ],
      ],
    ]);
  });

  it('gives each commitment its wording, resolved day, other person, project, quote and source', async () => {
    await open([
      commitment('mine', 'promiser', '2024-03-29', { due: 'by Friday', article_ref: 'larkspur' }),
      commitment('theirs', 'promised_to', '2024-04-10', { due_corrected: true, snoozed_until: '2024-04-05' }),
      commitment('vague', '', '', { due: 'soon', who: 'Ravi', to: 'Maya Chen' }),
    ]);
    const facts = (ref: string) =>
      card(ref)
        .findAll('li')
        .map((item) => item.text());
    expect(card('mine').get('h4').text()).toBe('What mine');
    expect(facts('mine')).toEqual(['Due Fri, Mar 29 (“by Friday”)', 'To Elena Ruiz', 'Larkspur migration']);
    expect(card('mine').get('[data-commitment-project] a').attributes('href')).toBe('/projects?project=larkspur');
    expect(card('mine').get('blockquote').text()).toBe('“Quote mine”');
    expect(card('mine').get('[data-quoted-source]').text()).toBe('mine.eml');
    expect(facts('theirs')).toEqual(['Due Wed, Apr 10 (corrected)', 'From Maya Chen', 'Snoozed until Fri, Apr 5']);
    // Neither side: a third group of its own, said what it is.
    expect(get('[data-commitment-side="other"] h2').text()).toBe('Other commitments (1)');
    expect(facts('vague')).toEqual(['No date (“soon”)', 'Ravi to Maya Chen']);
  });

  it.each([
    ['complete', 'complete-commitment', {}, '“What b” is marked done.'],
    ['dismiss', 'dismiss-commitment', {}, '“What b” is marked as not a commitment.'],
  ])('"%s" sends %s, announces it, and hands focus to the commitment that took its place', async (action, operation, extra, announced) => {
    await open([commitment('a', 'promiser', '2024-03-20'), commitment('b', 'promiser', '2024-03-21'), commitment('c', 'promiser', '2024-03-22')]);
    await card('b').get(`[data-commitment-action="${action}"]`).trigger('click');
    await app!.settle();
    expect(app!.runtime.acts).toEqual([{ name: operation, payload: { commitment_ref: 'b', ...extra } }]);
    expect(app!.wrapper.find('[data-commitment-ref="b"]').exists()).toBe(false);
    expect((document.activeElement as HTMLElement).dataset.commitmentRef).toBe('c');
    expect(await polite()).toBe(announced);
  });

  it('the last commitment to leave hands focus to the one before it, and the very last to the screen title', async () => {
    await open([commitment('a', 'promiser', '2024-03-20'), commitment('b', 'promised_to', '')]);
    await card('b').get('[data-commitment-action="complete"]').trigger('click');
    await app!.settle();
    expect((document.activeElement as HTMLElement).dataset.commitmentRef).toBe('a');
    await card('a').get('[data-commitment-action="complete"]').trigger('click');
    await app!.settle();
    expect(document.activeElement?.id).toBe('screen-title');
    expect(app!.wrapper.find('[data-commitments-empty]').exists()).toBe(true);
  });

  it('snoozes until tomorrow by default, through a day field that opens in the card and closes after', async () => {
    await open([commitment('a', 'promised_to', '2024-03-20')]);
    const snooze = card('a').get('[data-commitment-action="snooze"]');
    expect(snooze.attributes('aria-expanded')).toBe('false');
    await snooze.trigger('click');
    await app!.settle();
    const field = card('a').get<HTMLInputElement>('[data-commitment-day]');
    expect(card('a').get('label').text()).toBe('Snooze until');
    expect([field.element.value, field.attributes('min'), field.attributes('type')]).toEqual(['2024-04-04', '2024-04-04', 'date']);
    expect(document.activeElement).toBe(field.element);
    expect(snooze.attributes('aria-expanded')).toBe('true');

    await card('a').get('form').trigger('submit');
    await app!.settle();
    expect(app!.runtime.acts).toEqual([{ name: 'snooze-commitment', payload: { commitment_ref: 'a', until: '2024-04-04' } }]);
    expect(card('a').find('form').exists()).toBe(false);
    expect(card('a').get('[data-commitment-snoozed]').text()).toBe('Snoozed until Thu, Apr 4');
    expect((document.activeElement as HTMLElement).dataset.commitmentAction).toBe('snooze');
    expect(await polite()).toBe('“What a” is snoozed until Thursday, April 4, 2024.');
  });

  it('corrects the due day, moving the commitment to its new group with focus kept on it', async () => {
    await open([commitment('a', 'promiser', '2024-03-20')]);
    await card('a').get('[data-commitment-action="correct"]').trigger('click');
    await app!.settle();
    const field = card('a').get<HTMLInputElement>('[data-commitment-day]');
    expect(field.element.value).toBe('2024-03-20');
    await field.setValue('2024-04-20');
    await card('a').get('form').trigger('submit');
    await app!.settle();
    expect(app!.runtime.acts).toEqual([{ name: 'correct-commitment-due', payload: { commitment_ref: 'a', due_date: '2024-04-20' } }]);
    expect(layout()).toEqual([
      ['I owe (1)', [['Later (1)', ['a']]]],
      ['Owed to me (0)', []],
    ]);
    expect(card('a').get('[data-commitment-due]').text()).toBe('Due Sat, Apr 20 (corrected)');
    expect((document.activeElement as HTMLElement).dataset.commitmentAction).toBe('correct');
    expect(await polite()).toBe('“What a” is now due Saturday, April 20, 2024.');
  });

  it('Escape closes the day field and gives focus back to the button that opened it', async () => {
    await open([commitment('a', 'promiser', '2024-03-20')]);
    await card('a').get('[data-commitment-action="correct"]').trigger('click');
    await app!.settle();
    await card('a').get('form').trigger('keydown', { key: 'Escape' });
    await app!.settle();
    expect(card('a').find('form').exists()).toBe(false);
    expect((document.activeElement as HTMLElement).dataset.commitmentAction).toBe('correct');
    expect(app!.runtime.acts).toEqual([]);
  });

  it.each([
    ['the runtime refuses', 'complete', null, 'complete-commitment: no commitment "gone"', 1],
    ['the day is not a day', 'snooze', '04/05/2024', 'Enter a day written YYYY-MM-DD.', 0],
  ])('when %s the card says why in its alert and the view stays', async (_case, action, day, error, sent) => {
    await open([commitment('gone', 'promiser', '2024-03-20')]);
    app!.runtime.onAct = ({ name, payload }) => ({ status: 'error', error: `${name}: no commitment "${String(payload.commitment_ref)}"` });
    if (day === null) {
      await card('gone').get(`[data-commitment-action="${action}"]`).trigger('click');
    } else {
      await card('gone').get(`[data-commitment-action="${action}"]`).trigger('click');
      await app!.settle();
      await card('gone').get('[data-commitment-day]').setValue(day);
      await card('gone').get('form').trigger('submit');
    }
    await app!.settle();
    expect(app!.runtime.acts).toHaveLength(sent);
    const alert = card('gone').get('[data-commitment-error]');
    expect([alert.attributes('role'), alert.text()]).toEqual(['alert', error]);
    const focused = document.activeElement as HTMLElement;
    expect(day === null ? focused.dataset.commitmentAction : focused.hasAttribute('data-commitment-day')).toBe(day === null ? action : true);
  });

  it('marks the running action busy and holds every other action until it ends', async () => {
    await open([commitment('a', 'promiser', '2024-03-20'), commitment('b', 'promiser', '2024-03-21')]);
    const held = deferred<unknown>();
    app!.runtime.onAct = () => held.promise;
    await card('a').get('[data-commitment-action="complete"]').trigger('click');
    await app!.settle();
    expect(card('a').get('[data-commitment-action="complete"]').attributes('aria-busy')).toBe('true');
    expect(card('b').get('[data-commitment-action="dismiss"]').attributes('disabled')).toBeDefined();
    await card('b').get('[data-commitment-action="dismiss"]').trigger('click');
    held.resolve({ status: 'ok', error: '' });
    await app!.settle();
    expect(app!.runtime.acts.map((call) => call.name)).toEqual(['complete-commitment']);
    expect(card('b').get('[data-commitment-action="dismiss"]').attributes('disabled')).toBeUndefined();
  });

  it('paints the first cards first, grows each group to twenty over the next frames, and shows more on request with focus on the first new card', async () => {
    const many = Array.from({ length: 45 }, (_, index) => commitment(`c${String(index).padStart(2, '0')}`, 'promiser', '2024-05-01'));
    await open([...many, commitment('owed', 'promised_to', '')], {}, '/commitments', { grow: false });
    // Each side's first cards, in order.
    expect(all('[data-commitment]').map((card) => card.attributes('data-commitment-ref'))).toEqual(['c00', 'c01', 'c02', 'c03', 'owed']);
    for (let frames = 0; frames < 15; frames++) await nextFrame();
    await app!.settle();
    const owe = () => all('[data-commitment-side="owe"] [data-commitment]');
    expect(owe()).toHaveLength(20);
    const more = get('[data-commitments-show-more]');
    expect(more.text()).toBe('Show 20 more of 25');
    await more.trigger('click');
    await app!.settle();
    expect(owe()).toHaveLength(40);
    expect((document.activeElement as HTMLElement).dataset.commitmentRef).toBe('c20');
    expect(get('[data-commitments-show-more]').text()).toBe('Show 5 more of 5');
    await get('[data-commitments-show-more]').trigger('click');
    await app!.settle();
    expect(owe()).toHaveLength(45);
    expect((document.activeElement as HTMLElement).dataset.commitmentRef).toBe('c40');
    expect(app!.wrapper.find('[data-commitments-show-more]').exists()).toBe(false);
  });

  it('opens at a commitment named in the address, even past the first cards of its group', async () => {
    const many = Array.from({ length: 60 }, (_, index) => commitment(`c${String(index).padStart(2, '0')}`, 'promiser', '2024-05-01'));
    await open(many, {}, '/commitments?commitment=c55');
    await app!.settle();
    expect((document.activeElement as HTMLElement).dataset.commitmentRef).toBe('c55');
    expect(all('[data-commitment]')).toHaveLength(60);
  });

  it('says what will appear when there is nothing open', async () => {
    await open([commitment('done', 'promiser', '2024-03-01', { status: 'done' })]);
    expect(get('[data-commitments-empty]').text()).toBe(
      'No commitments found in your mail yet. What you promise and what others promise you appear here as your mail is read.',
    );
  });
});
