// The workspace frame in the whole front end after the reveal: navigation built from the
// runtime's view, in-app navigation, the account footer, and the placeholder screens.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRuntimeStore } from '../runtime/runtime_store';
import { mountWorkspace, type MountedWorkspace } from './mount_workspace.test_support';

vi.mock('../account/session_instance', () => ({
  getAccountSession: async () => ({ claims: () => ({ email: 'ada@example.test', org: 'Analytical Engines' }) }),
}));

let app: MountedWorkspace | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

const sectionTitles = () => app!.wrapper.findAll('[data-nav-section] h2').map((title) => title.text());
const link = (route: string) => app!.wrapper.get(`[data-nav][data-route="${route}"]`);

describe('the Primary navigation', () => {
  it('offers Workspace with the review badge, the knowledge lists and Manage', async () => {
    app = await mountWorkspace('/', (runtime) => {
      runtime.view = { people: [{ id: 'p1' }], articles: [], conflicts: [{ conflict_ref: 'c1' }, { conflict_ref: 'c2' }] };
    });
    const nav = app.wrapper.get('nav[aria-label="Primary"]');
    expect(sectionTitles()).toEqual(['Workspace', 'Knowledge', 'Manage']);
    expect(nav.findAll('[data-nav]').map((item) => [item.attributes('href'), item.attributes('data-route')])).toEqual(
      ['/briefing', '/review', '/projects', '/commitments', '/synthesis', '/chat', '/status', '/cap/people', '/settings'].map((to) => [to, to]),
    );
    expect(link('/review').get('[data-nav-badge]').text()).toMatch(/^2\b/);
    expect(link('/cap/people').text()).toBe('People');
    expect(nav.findAll('[data-nav-dot]').map((dot) => dot.element.closest('a')?.getAttribute('data-route'))).toEqual(['/projects', '/commitments']);
    // "/" shows the projects screen, so Projects is the current page.
    expect(nav.findAll('[aria-current="page"]').map((item) => item.attributes('data-route'))).toEqual(['/projects']);
  });

  it.each(['/commitments', '/cap/commitments'])('at %s only the Commitments screen is current; the generic list of them is not offered', async (path) => {
    app = await mountWorkspace(path, (runtime) => {
      runtime.view = { commitments: [{ commitment_ref: 'c1' }], people: [] };
    });
    await app.settle();
    expect(app.router.currentRoute.value.path).toBe('/commitments');
    const current = app.wrapper.findAll('nav[aria-label="Primary"] [aria-current="page"]');
    expect(current.map((item) => item.attributes('data-route'))).toEqual(['/commitments']);
    expect(app.wrapper.findAll('[data-nav-section="Knowledge"] [data-nav]').map((item) => item.text())).toEqual(['People']);
  });

  it('counts what needs the user today beside Briefing and overdue commitments beside Commitments, in words as well', async () => {
    const commitment = (ref: string, role: string, due: string, extra: Record<string, unknown> = {}) => ({
      commitment_ref: ref,
      owner_role: role,
      due_date: due,
      status: 'open',
      ...extra,
    });
    app = await mountWorkspace('/', (runtime) => {
      runtime.view = {
        needs_me: { today: '2024-04-01', items: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] },
        commitments: [
          commitment('late-mine', 'promiser', '2024-03-29'),
          commitment('late-theirs', 'promised_to', '2024-03-31'),
          commitment('today', 'promiser', '2024-04-01'),
          commitment('late-done', 'promiser', '2024-03-20', { status: 'done' }),
          commitment('late-snoozed', 'promised_to', '2024-03-20', { snoozed_until: '2024-04-03' }),
          commitment('late-neither', '', '2024-03-20'),
        ],
      };
    });
    const badge = (route: string) => link(route).find('[data-nav-badge]');
    expect(badge('/briefing').text()).toBe('3 need you today');
    expect(badge('/briefing').get('.visually-hidden').text()).toBe('need you today');
    expect(badge('/commitments').text()).toBe('2 overdue');

    // One item reads in the singular.
    app.runtime.view = { needs_me: { today: '2024-04-01', items: [{ id: 'a' }] } };
    await useRuntimeStore().hydrateQz();
    await app.settle();
    expect(badge('/briefing').text()).toBe('1 needs you today');

    // Nothing to count: no badge at all.
    app.runtime.view = { needs_me: { today: '2024-04-01', items: [] }, commitments: [commitment('later', 'promiser', '2024-05-01')] };
    await useRuntimeStore().hydrateQz();
    await app.settle();
    expect([badge('/briefing').exists(), badge('/commitments').exists()]).toEqual([false, false]);
  });

  it('has no Knowledge section when the view holds only articles and conflicts', async () => {
    app = await mountWorkspace('/', (runtime) => {
      runtime.view = { articles: [{ title: 'A' }], conflicts: [] };
    });
    expect(sectionTitles()).toEqual(['Workspace', 'Manage']);
    expect(app.wrapper.find('[data-nav-badge]').exists()).toBe(false);
  });

  it('moves inside the application on a click, marking the new page and focusing its main area', async () => {
    app = await mountWorkspace('/projects', (runtime) => {
      runtime.view = { people: [] };
    });
    const push = vi.spyOn(app.router, 'push');
    await link('/cap/people').trigger('click');
    await app.settle();
    expect(push).toHaveBeenCalledWith('/cap/people');
    expect(app.router.currentRoute.value.path).toBe('/cap/people');
    expect(link('/cap/people').attributes('aria-current')).toBe('page');
    expect(link('/projects').attributes('aria-current')).toBeUndefined();
    expect(app.wrapper.get('h1').text()).toBe('People');
    expect(document.activeElement?.id).toBe('main');
  });

  it('starts with a skip link to the screen area and names the account in the footer', async () => {
    app = await mountWorkspace('/review');
    const first = app.wrapper.get('a');
    expect([first.text(), first.attributes('href')]).toEqual(['Skip to content', '#main']);
    expect(app.wrapper.get('[data-workspace-line]').text()).toBe('Ada’s workspace');
    expect(app.wrapper.get('[data-initials]').text()).toBe('AL');
    expect(app.wrapper.get('[data-initials]').attributes('aria-hidden')).toBe('true');
    expect(app.wrapper.get('[data-account-name]').text()).toBe('Ada Lovelace');
    expect(app.wrapper.get('[data-account-role]').text()).toBe('Analyst');
    expect(app.wrapper.get('.topbar p').text()).toBe('Candidate facts awaiting you');
  });
});

describe('paths without a screen', () => {
  it.each([
    ['/synthesis', 'Synthesis', 'synthesis'],
    ['/chat', 'Chat', 'chat'],
    ['/status', 'Status', 'status'],
    ['/no_such-place/deeper', 'No Such Place', 'there is no screen'],
  ])('%s keeps the frame, titled %s, with a calm note', async (path, title, words) => {
    app = await mountWorkspace('/');
    await app.router.push(path);
    await app.settle();
    expect(app.router.currentRoute.value.path).toBe(path);
    expect(app.wrapper.find('nav[aria-label="Primary"]').exists()).toBe(true);
    expect(app.wrapper.get('h1').text()).toBe(title);
    const main = app.wrapper.get('#main');
    expect(main.get('[data-placeholder]').text()).toContain('Not available yet');
    expect(main.get('[data-placeholder-text]').text().toLowerCase()).toContain(words);
    expect(document.activeElement).toBe(main.element);
  });

  it('points at the knowledge list when the runtime already serves its records', async () => {
    app = await mountWorkspace('/synthesis', (runtime) => {
      runtime.view = { synthesis: [{ id: 's1' }] };
    });
    expect(app.wrapper.get('[data-placeholder-link]').attributes('href')).toBe('/cap/synthesis');
  });
});
