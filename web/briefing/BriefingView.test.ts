// The briefing screen in the whole front end, from a stand-in runtime's view.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test_support/mount_app';
import { mountWorkspace, type MountedWorkspace } from '../workspace/mount_workspace.test_support';
import { NEEDS_ME } from './needs_me.test_support';

vi.mock('../account/session_instance', () => ({ getAccountSession: async () => ({ claims: () => null }) }));

let app: MountedWorkspace | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

const get = (selector: string) => app!.wrapper.get(selector);
const all = (selector: string) => app!.wrapper.findAll(selector);

describe('the briefing', () => {
  it('shows the day, the schedule, the fixed day, and each item in the runtime’s order with its grounding', async () => {
    app = await mountWorkspace('/briefing', (runtime) => {
      runtime.view = { needs_me: NEEDS_ME };
    });
    expect(get('h1').text()).toBe('Briefing');
    expect(get('[data-briefing-date]').text()).toBe('Monday, April 1, 2024');
    expect(get('[data-briefing-schedule]').text()).toBe('Weekdays · 7:30am local');
    expect(get('[data-briefing-as-of]').text()).toBe('This briefing is as of Monday, April 1, 2024, the day of the sample mailbox’s mail.');

    const items = all('[data-briefing-item]');
    expect(items.map((item) => item.attributes('data-item-id'))).toEqual(['broken:c1', 'blocked:larkspur']);
    const [first, second] = items as [(typeof items)[number], (typeof items)[number]];
    expect(first.get('[data-item-rule]').text()).toBe('Broken commitment');
    expect(second.get('[data-item-rule]').text()).toBe('Blocked project');
    expect(first.get('[data-item-kind]').text()).toBe('You owe');
    expect(first.get('h3').text()).toBe('You promised Elena the readiness report by Friday');
    expect(first.get('[data-item-people] dd').text()).toBe('Elena Ruiz');
    expect(first.get('[data-item-due] dd').text()).toBe('Was due Fri, Mar 29 · 3 days overdue');
    expect(first.get('[data-item-project-link]').attributes('href')).toBe('/projects?project=larkspur');
    expect(first.get('[data-item-commitment-link]').attributes('href')).toBe('/commitments?commitment=commitment:a1:10');

    expect(second.find('[data-item-kind]').exists()).toBe(false);
    expect(second.get('[data-item-people] dt').text()).toBe('People');
    expect(second.get('[data-item-people] dd').text()).toBe('Ravi, ops@example.test');
    expect(second.find('[data-item-due]').exists()).toBe(false);
    expect(second.find('[data-item-commitment-link]').exists()).toBe(false);
    expect(second.findAll('[data-quoted-source]').map((source) => source.text())).toEqual(['Maya Chen · Thu, Mar 28 · a2.eml', 'a3']);
  });

  it('keeps the quote behind a disclosure that a keyboard reaches and that says what it does', async () => {
    app = await mountWorkspace('/briefing', (runtime) => {
      runtime.view = { needs_me: NEEDS_ME };
    });
    const [first, second] = all('[data-item-quotes]');
    const toggle = first!.get('summary');
    expect(toggle.text()).toBe('Show the quote');
    expect(second!.get('summary').text()).toBe('Show the 2 quotes');
    // A summary is a native control: in the tab order, opened with Enter or Space.
    expect((first!.element as HTMLDetailsElement).open).toBe(false);
    (first!.element as HTMLDetailsElement).open = true;
    await first!.trigger('toggle');
    expect(toggle.text()).toBe('Hide the quote');
    expect(first!.get('blockquote').text()).toBe('“You will have it by Friday”');
    expect(first!.get('[data-quoted-source]').text()).toBe('Maya Chen · Wed, Mar 27 · a1.eml');
  });

  it('says nothing needs the user today and when the next briefing comes', async () => {
    app = await mountWorkspace('/briefing', (runtime) => {
      runtime.view = { needs_me: { ...NEEDS_ME, as_of_fixed: false, items: [] } };
    });
    expect(get('[data-briefing-empty]').text()).toBe('Nothing needs you today.Your next briefing is Tuesday, April 2, 2024 at 7:30am.');
    expect(app.wrapper.find('[data-briefing-as-of]').exists()).toBe(false);
    expect(app.wrapper.find('[data-briefing-items]').exists()).toBe(false);
  });

  it('shows progress until the view arrives, and says so when the runtime gives no briefing', async () => {
    const held = deferred<unknown>();
    app = await mountWorkspace('/briefing', (runtime) => {
      const read = runtime.getJson.bind(runtime);
      runtime.getJson = (at: string) => (at === '/api/view' ? held.promise : read(at));
    });
    expect(get('#main').text()).toBe('Loading the knowledge layer…');
    held.resolve({ articles: [] });
    await app.settle();
    expect(get('[data-briefing-unavailable]').text()).toBe('The knowledge layer gives no briefing yet. It will appear here once your mail has been read.');
  });

  it('opens the linked commitment, and the linked project, with focus on it', async () => {
    app = await mountWorkspace('/briefing', (runtime) => {
      runtime.view = {
        needs_me: NEEDS_ME,
        articles: [
          { article_ref: 'other', title: 'Other' },
          { article_ref: 'larkspur', slug: 'larkspur', title: 'Larkspur migration' },
        ],
        commitments: [
          { commitment_ref: 'commitment:a1:10', owner_role: 'promiser', what: 'Send the readiness report', due_date: '2024-03-29', status: 'open' },
        ],
      };
    });
    await get('[data-item-commitment-link]').trigger('click');
    await app.settle();
    expect(app.router.currentRoute.value.fullPath).toBe('/commitments?commitment=commitment:a1:10');
    expect((document.activeElement as HTMLElement | null)?.dataset.commitmentRef).toBe('commitment:a1:10');

    await app.router.push('/briefing');
    await app.settle();
    await get('[data-item-project-link]').trigger('click');
    await app.settle();
    expect(app.router.currentRoute.value.path).toBe('/projects');
    expect((document.activeElement as HTMLElement | null)?.dataset.articleRef).toBe('larkspur');
  });
});
