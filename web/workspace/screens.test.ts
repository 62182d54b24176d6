// The projects, review and settings screens in the whole front end, against a stand-in
// runtime (the account service is stood in for as well).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { platform } from '../platform/index';
import { QzTransportError, RUNTIME_NOT_STARTED } from '../runtime/qz_transport_error';
import { pageLoader } from '../ui/page_load';
import { deferred } from '../test_support/mount_app';
import { factLine } from './project_facts';
import { writtenAt } from './text_helpers';
import { mountWorkspace, type MountedWorkspace } from './mount_workspace.test_support';
import { starting } from './workspace_runtime.test_support';

const account = vi.hoisted(() => ({ claims: null as Record<string, unknown> | null }));
vi.mock('../account/session_instance', () => ({
  getAccountSession: async () => ({ claims: () => account.claims }),
}));

let app: MountedWorkspace | null = null;
beforeEach(() => {
  account.claims = null;
});
afterEach(() => {
  app?.unmount();
  app = null;
});

const get = (selector: string) => app!.wrapper.get(selector);
const find = (selector: string) => app!.wrapper.find(selector);
const all = (selector: string) => app!.wrapper.findAll(selector);

describe('the knowledge layer still starting', () => {
  it.each(['/', '/review'])('%s shows only the starting text, whatever an older view held', async (path) => {
    app = await mountWorkspace('/settings', (runtime) => {
      runtime.view = { articles: [{ title: 'Atlas' }], conflicts: [{ conflict_ref: 'c1' }] };
    });
    app.runtime.viewFailure = starting();
    await app.router.push(path);
    await app.settle();
    expect(get('#main').text()).toBe('The knowledge layer is starting…');
  });
});

describe('before and without the view', () => {
  const notStarted = () => new QzTransportError(RUNTIME_NOT_STARTED, 503);

  it.each(['/', '/review'])('%s shows loading until the first view arrives', async (path) => {
    const held = deferred<unknown>();
    app = await mountWorkspace(path, (runtime) => {
      const read = runtime.getJson.bind(runtime);
      runtime.getJson = (at: string) => (at === '/api/view' ? held.promise : read(at));
    });
    expect(get('#main').text()).toBe('Loading the knowledge layer…');
    held.resolve({ articles: [], conflicts: [] });
    await app.settle();
    expect(get('#main').text()).toMatch(/^(No projects discovered yet\.|Empty queue — nothing to review\.)$/);
  });

  it.each([
    ['/', 500],
    ['/review', 0],
  ])('%s says it could not reach the knowledge layer after a failure with status %i', async (path, status) => {
    app = await mountWorkspace(path, (runtime) => {
      runtime.viewFailure = new QzTransportError('qz request failed', status);
    });
    expect(get('#main').text()).toBe('Couldn’t reach the knowledge layer.');
  });

  it('a runtime that is not running says so, and "Restart" starts it through the host', async () => {
    app = await mountWorkspace('/', (runtime) => {
      runtime.viewFailure = notStarted();
    });
    expect(get('[data-runtime-state="down"]').text()).toContain('The knowledge layer isn’t running.');
    const start = vi.spyOn(platform.runtime, 'start').mockImplementation(async () => {
      app!.runtime.viewFailure = null;
      app!.runtime.view = { articles: [{ title: 'Atlas' }] };
    });
    await get('[data-restart-runtime]').trigger('click');
    await app.settle();
    expect(start).toHaveBeenCalledTimes(1);
    expect(all('[data-project-card]').map((card) => card.get('h2').text())).toEqual(['Atlas']);
  });
});

describe('projects', () => {
  it('shows each article with its grounding facts', async () => {
    app = await mountWorkspace('/projects', (runtime) => {
      runtime.view = {
        articles: [
          {
            slug: 'atlas',
            title: 'Atlas launch',
            tldr: 'Ships in May',
            article: 'The launch moved twice.',
            facts: [
              { text: 'Launch is May 3', authored: false, source_file: 'thread-12.eml', span: [10, 42], quote: 'we launch on May 3' },
              { text: 'Owner is Ada', authored: true, actor: 'owner' },
            ],
          },
          { tldr: 'Only a summary', facts: [] },
        ],
      };
    });
    const cards = all('[data-project-card]');
    expect(cards.map((card) => card.get('h2').text())).toEqual(['Atlas launch', 'Untitled']);
    expect(cards[0]!.get('h3').text()).toBe('Grounding');
    expect(cards[0]!.findAll('[data-fact]').map((fact) => fact.findAll('p').map((line) => line.text()))).toEqual([
      ['Launch is May 3', 'thread-12.eml · [10–42]', '“we launch on May 3”'],
      ['Owner is Ada', 'authored · owner'],
    ]);
    expect(cards[1]!.find('h3').exists()).toBe(false);
  });

  it('says when nothing was discovered yet', async () => {
    app = await mountWorkspace('/', (runtime) => {
      runtime.view = { articles: 'odd' };
    });
    expect(get('#main').text()).toBe('No projects discovered yet.');
  });

  it.each([
    [{ authored: true, actor: 'owner' }, 'authored · owner'],
    [{ authored: true, actor: '', source_file: 'a.eml' }, 'authored'],
    [{ authored: 'yes', source_file: 'a.eml', span: [1, 2] }, 'a.eml · [1–2]'],
    [{ authored: false }, '—'],
    [{ source_file: '', span: [1, 2, 3] }, '—'],
    [{ source_file: 'a.eml', span: [1, '2'] }, 'a.eml'],
    [{ span: [0, 7.5] }, '— · [0–7.5]'],
  ])('a fact %j has the source line %j', (fact, line) => {
    expect(factLine(fact).source).toBe(line);
  });
});

describe('review', () => {
  const CONFLICT = {
    conflict_ref: 'c1',
    neighbor_article: 'Atlas launch',
    authored_claim: 'Launch is May 3',
    contradicting_quote: 'launch slips to June',
    status: 'open',
  };

  it('shows open and pending conflicts with their actions', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT, { conflict_ref: 'c2', status: 'pending-correction' }] };
    });
    const [open, pending] = all('[data-conflict-card]');
    expect(open!.get('h2').text()).toBe('Atlas launch');
    expect(open!.findAll('h3').map((title) => title.text())).toEqual(['Standing claim', 'Contradicted by']);
    expect((open!.get('[data-supersede-value]').element as HTMLInputElement).value).toBe('launch slips to June');
    expect(open!.get('label').text()).toBe('Corrected claim');
    expect([open!.find('[data-supersede]').exists(), open!.find('[data-uphold]').exists(), open!.find('[data-complete-correction]').exists()]).toEqual([
      true,
      true,
      false,
    ]);
    expect(pending!.attributes('data-pending')).toBe('true');
    expect(pending!.get('h2').text()).toBe('Conflict');
    expect(pending!.findAll('.claim-text').map((claim) => claim.text())).toEqual(['—', '—']);
    expect(pending!.get('[data-pending-note]').text()).toBe('Correction pending');
    expect([pending!.find('[data-supersede]').exists(), pending!.get('[data-complete-correction]').text()]).toEqual([false, 'Complete correction']);
    expect(open!.find('[data-standing-by]').exists()).toBe(false);
  });

  it('names who wrote each side and when, and starts the correction from the contradicting value', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = {
        conflicts: [
          {
            ...CONFLICT,
            standing_actor: 'Maya Okafor',
            standing_written: '2024-01-01',
            contradicting_actor: 'Tom Ellery',
            contradicting_written: '2024-01-05',
            contradicting_value: 'June 2',
          },
        ],
      };
    });
    const card = all('[data-conflict-card]')[0]!;
    expect(card.get('[data-standing-by]').text()).toBe(`Maya Okafor · ${writtenAt('2024-01-01')}`);
    expect(card.get('[data-contradicting-by]').text()).toBe(`Tom Ellery · ${writtenAt('2024-01-05')}`);
    expect((card.get('[data-supersede-value]').element as HTMLInputElement).value).toBe('June 2');
  });

  it('sends nothing for a correction of only spaces, or for a conflict without reference', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT, { neighbor_article: 'No reference' }] };
    });
    const [first, second] = all('[data-conflict-card]');
    await first!.get('[data-supersede-value]').setValue('   ');
    await first!.get('[data-supersede]').trigger('click');
    await app.settle();
    expect(first!.get('[data-conflict-error]').text()).toBe('Enter the corrected claim first.');
    for (const button of ['[data-supersede]', '[data-uphold]']) {
      await second!.get(button).trigger('click');
      await app.settle();
      expect(second!.get('[data-conflict-error]').text()).toBe('Missing conflict reference.');
    }
    expect(app.runtime.acts).toEqual([]);
  });

  it('sends one request for two quick clicks, disabling the card meanwhile', async () => {
    const answer = deferred<unknown>();
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT] };
      runtime.onAct = () => answer.promise;
    });
    const uphold = get('[data-uphold]');
    (uphold.element as HTMLButtonElement).click();
    (uphold.element as HTMLButtonElement).click();
    await app.settle();
    expect(app.runtime.acts).toHaveLength(1);
    expect(all('[data-conflict-card] button, [data-conflict-card] input').every((control) => (control.element as HTMLInputElement).disabled)).toBe(true);
    answer.resolve({ status: 'error', error: 'resolve-conflict: conflict "c1" is already resolved' });
    await app.settle();
    expect(get('[data-conflict-error]').text()).toBe('resolve-conflict: conflict "c1" is already resolved');
    expect((get('[data-uphold]').element as HTMLButtonElement).disabled).toBe(false);
  });

  it('moves focus to the next card when a settled card leaves, then to the heading', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT, { ...CONFLICT, conflict_ref: 'c2', neighbor_article: 'Second' }] };
      runtime.onAct = ({ payload }) => {
        runtime.view = { conflicts: (runtime.view.conflicts as { conflict_ref: string }[]).filter((c) => c.conflict_ref !== payload.conflict_ref) };
        return { status: 'ok', error: '' };
      };
    });
    await get('[data-conflict-ref="c1"] [data-uphold]').trigger('click');
    await app.settle();
    expect(app.runtime.acts).toEqual([{ name: 'resolve-conflict', payload: { conflict_ref: 'c1', disposition: 'uphold-claim' } }]);
    expect((document.activeElement as HTMLElement).dataset.conflictRef).toBe('c2');

    await get('[data-conflict-ref="c2"] [data-uphold]').trigger('click');
    await app.settle();
    expect(get('#main').text()).toBe('Empty queue — nothing to review.');
    expect(document.activeElement?.id).toBe('screen-title');
  });

  it('supersedes with the typed correction; a correction the runtime could not mark stays pending', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT] };
      runtime.onAct = ({ name }) => {
        if (name === 'mark-conflict-corrected') return { status: 'error', error: 'later' };
        runtime.view = { conflicts: [{ ...CONFLICT, status: 'pending-correction', authored_claim: 'Launch is June 2' }] };
        return { status: 'ok', error: '' };
      };
    });
    await get('[data-supersede-value]').setValue(' Launch is June 2 ');
    await get('[data-supersede]').trigger('click');
    await app.settle();
    expect(app.runtime.acts.map((call) => call.name)).toEqual(['resolve-conflict', 'mark-conflict-corrected']);
    expect(app.runtime.acts[0]!.payload).toEqual({ conflict_ref: 'c1', disposition: 'supersede-claim', value: 'Launch is June 2' });
    expect(get('[data-conflict-card]').attributes('data-pending')).toBe('true');
    expect(get('[data-standing-claim]').text()).toBe('Launch is June 2');
    expect(get('[data-conflict-error]').text()).toBe('');
    // The supersede button it was on is gone: focus is on the way on.
    expect(document.activeElement).toBe(get('[data-complete-correction]').element);
  });

  it('the same refusal twice is put in the alert afresh each time', async () => {
    app = await mountWorkspace('/review', (runtime) => {
      runtime.view = { conflicts: [CONFLICT] };
      runtime.onAct = () => ({ status: 'error', error: '' });
    });
    const alert = get('[data-conflict-error]').element;
    const seen: string[] = [];
    const observer = new MutationObserver(() => seen.push(alert.textContent ?? ''));
    observer.observe(alert, { childList: true, characterData: true, subtree: true });
    for (let click = 0; click < 2; click++) {
      await get('[data-uphold]').trigger('click');
      await app.settle();
    }
    observer.disconnect();
    expect(seen.filter((text) => text === 'Couldn’t uphold the claim.')).toHaveLength(2);
  });
});

describe('settings', () => {
  it('waits for the account before showing its panels', async () => {
    app = await mountWorkspace('/settings');
    expect(find('[data-settings-panels]').exists()).toBe(false);
    expect(get('[data-empty-state]').text()).toBe('Settings panels load here.');
    expect(get('[data-version]').text()).toBe('Orvex 0.2.0');
  });

  it('keeps the briefing notification switch in the state store, on until turned off', async () => {
    account.claims = { email: 'ada@example.test', org: null };
    await platform.store.delete(['settings', 'briefing-notification']);
    app = await mountWorkspace('/settings');
    await app.settle();
    const box = () => get('[data-briefing-notification]').element as HTMLInputElement;
    expect(get('[data-panel="briefing"] h2').text()).toBe('Briefing');
    expect(box().checked).toBe(true);

    await get('[data-briefing-notification]').setValue(false);
    await app.settle();
    expect(await platform.store.get(['settings', 'briefing-notification'])).toBe(false);
    app.unmount();
    app = await mountWorkspace('/settings');
    await app.settle();
    expect(box().checked).toBe(false);

    vi.spyOn(platform.store, 'set').mockRejectedValueOnce(new Error('disk full'));
    await get('[data-briefing-notification]').setValue(true);
    await app.settle();
    expect(box().checked).toBe(false);
    expect(get('[data-briefing-notification-error]').text()).toBe('Couldn’t save the setting. Try again.');
    expect(await platform.store.get(['settings', 'briefing-notification'])).toBe(false);
  });

  it('shows the account and signs out by loading the sign-in page afresh', async () => {
    account.claims = { email: 'ada@example.test', org: null };
    const load = vi.spyOn(pageLoader, 'load').mockImplementation(() => {});
    app = await mountWorkspace('/settings');
    const panel = get('[data-account-panel]');
    expect(panel.get('h2').text()).toBe('Account & plan');
    expect(panel.findAll('.row').map((row) => row.text())).toEqual(['Signed in asada@example.test', 'Organization—']);
    expect(find('[data-panel="ai"]').exists()).toBe(true);
    const push = vi.spyOn(app.router, 'push');
    await panel.get('[data-signout]').trigger('click');
    expect(load).toHaveBeenCalledWith('/login#signout');
    expect(push).not.toHaveBeenCalled();
  });
});
