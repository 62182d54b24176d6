// The generic list, detail and form screens in the whole front end, against a stand-in
// runtime: what they show for a list, a record and an operation, what a form sends, and where
// keyboard focus goes between the three levels.
import type { DOMWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountWorkspace, type MountedWorkspace } from './mount_workspace.test_support';

vi.mock('../account/session_instance', () => ({
  getAccountSession: async () => ({ claims: () => null }),
}));

let app: MountedWorkspace | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
});

const PERSON = { person_ref: 'person-7', name: 'Grace Hopper', _epistemic: 'observed', _score: 0.92 };
const NOTE_OP = { name: 'note-person', inputs: ['person_ref', 'note'] };

const find = (selector: string) => app!.wrapper.find(selector);
const get = (selector: string) => app!.wrapper.get(selector);
const labels = (within: Pick<DOMWrapper<Element>, 'findAll'>) => within.findAll('dt').map((term) => term.text());
const focused = () => document.activeElement as HTMLElement | null;

async function click(selector: string): Promise<void> {
  await get(selector).trigger('click');
  await app!.settle();
}

describe('a list', () => {
  it('offers its create operation and says when it is empty', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [] };
      runtime.operations = [{ name: 'create-person', inputs: ['name'] }];
    });
    const button = get('[data-cap-list] [data-cap-new]');
    expect([button.text(), button.attributes('data-cap-new'), button.classes()]).toEqual(['New Person', 'create-person', ['button', 'button--primary']]);
    expect(get('[data-cap-empty]').text()).toBe('No people yet.');
  });

  it('titles a list from its key, and has no New button without a create operation', async () => {
    app = await mountWorkspace('/cap/open_questions', (runtime) => {
      runtime.view = { open_questions: [] };
      runtime.operations = [{ name: 'create-person', inputs: ['name'] }];
    });
    expect(get('h1').text()).toBe('Open Questions');
    expect(get('[data-cap-empty]').text()).toBe('No open questions yet.');
    expect(find('[data-cap-new]').exists()).toBe(false);
  });

  it('shows a card per record with its title, summary and first four plain facts', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = {
        people: [
          {
            person_ref: 'p1',
            name: 'Ada',
            notes: 'Met at the engine demo',
            org: 'Analytical',
            city: 'London',
            age: 36,
            active: true,
            extra: 'x',
            tags: ['a'],
            _score: 1,
          },
          { person_ref: 'p2' },
          { count: 3 },
        ],
      };
    });
    const cards = app.wrapper.findAll('[data-cap-card]');
    expect(cards.map((card) => [card.attributes('data-cap-id'), card.get('h2').text()])).toEqual([
      ['p1', 'Ada'],
      ['p2', 'p2'],
      ['', 'Untitled'],
    ]);
    expect(cards[0]!.get('.cap-card-summary').text()).toBe('Met at the engine demo');
    expect(cards[0]!.findAll('li').map((fact) => fact.text())).toEqual(['Org: Analytical', 'City: London', 'Age: 36', 'Active: true']);
  });

  it('gives each record its own reference, not the first foreign one it carries', async () => {
    app = await mountWorkspace('/cap/deliverables', (runtime) => {
      runtime.view = {
        deliverables: [
          { person_ref: 'person-1', deliverable_ref: 'deliverable-1', what: 'Send the deck' },
          { person_ref: 'person-1', deliverable_ref: 'deliverable-2', what: 'Book the room' },
        ],
      };
      runtime.operations = [
        { name: 'edit-deliverable', inputs: ['deliverable_ref', 'person_ref', 'project_ref', 'what'] },
        { name: 'remind-person', inputs: ['person_ref'] },
      ];
    });
    expect(app.wrapper.findAll('[data-cap-card]').map((card) => card.attributes('data-cap-id'))).toEqual(['deliverable-1', 'deliverable-2']);

    await click('[data-cap-id="deliverable-2"]');
    // Only the operations on a deliverable are offered.
    expect(app.wrapper.findAll('[data-cap-op]').map((button) => button.text())).toEqual(['Edit Deliverable']);
    await click('[data-cap-op="edit-deliverable"]');
    const form = get('[data-cap-form="edit-deliverable"]');
    expect(form.findAll('input[type="hidden"]').map((input) => [input.attributes('name'), (input.element as HTMLInputElement).value])).toEqual([
      ['deliverable_ref', 'deliverable-2'],
      ['person_ref', 'person-1'],
    ]);
    // A reference the record does not carry is asked for.
    expect(form.findAll('label').map((label) => label.text())).toEqual(['Project Ref', 'What']);
    // The fields start empty (the runtime keeps what an empty field leaves out); the record's
    // current values show as hints.
    expect(form.get('input[name="what"]').attributes('placeholder')).toBe('Book the room');
    expect((form.get('input[name="what"]').element as HTMLInputElement).value).toBe('');
    await form.get('input[name="project_ref"]').setValue('atlas');
    await form.trigger('submit');
    await app.settle();
    expect(app.runtime.acts).toEqual([
      { name: 'edit-deliverable', payload: { deliverable_ref: 'deliverable-2', person_ref: 'person-1', project_ref: 'atlas', what: '' } },
    ]);
  });

  it('moves between cards with the arrow keys and opens one with Enter', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = {
        people: [
          { id: 'a', name: 'A' },
          { id: 'b', name: 'B' },
          { id: 'c', name: 'C' },
        ],
      };
    });
    const cards = () => app!.wrapper.findAll('[data-cap-card]');
    expect(cards().map((card) => card.attributes('tabindex'))).toEqual(['0', '-1', '-1']);
    (cards()[0]!.element as HTMLElement).focus();
    await cards()[0]!.trigger('keydown', { key: 'ArrowDown' });
    await app.settle();
    expect(focused()?.dataset.capId).toBe('b');
    await cards()[1]!.trigger('keydown', { key: 'End' });
    await app.settle();
    expect(focused()?.dataset.capId).toBe('c');
    expect(cards().map((card) => card.attributes('tabindex'))).toEqual(['-1', '-1', '0']);
    await cards()[2]!.trigger('keydown', { key: 'Enter' });
    await app.settle();
    expect(get('[data-cap-detail] h2').text()).toBe('C');
  });
});

describe('a record', () => {
  it('shows its title, its fields, where it came from and its details', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [{ ...PERSON, tags: ['ops', 'lead'], roles: [{ title: 'Chair', since: 2020 }], meta: { a: 1 } }] };
    });
    await click('[data-cap-card]');
    const detail = get('[data-cap-detail]');
    expect(detail.get('h2').text()).toBe('Grace Hopper');
    const fields = detail.element.querySelectorAll(':scope > dl > div > dt');
    expect([...fields].map((term) => term.textContent)).toEqual(['Person Ref:', 'Tags:', 'Roles:', 'Meta:']);
    expect(labels(detail.get('[data-cap-provenance]'))).toEqual(['Epistemic:']);
    expect(detail.get('[data-cap-provenance] h3').text()).toBe('Provenance');
    expect(labels(detail.get('[data-cap-details]'))).toEqual(['Score:']);
    expect(detail.get('[data-cap-details] summary').text()).toBe('Details');
    expect(detail.findAll('[data-cap-chip]').map((chip) => chip.text())).toEqual(['ops', 'lead']);
    expect(detail.get('[data-cap-subitem]').text()).toBe('ChairSince: 2020');
    expect(detail.get('[data-cap-field="meta"] dd').text()).toBe('{"a":1}');
  });

  it('submits an operation with the record’s reference and the typed text, then shows the list again', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [PERSON] };
      runtime.operations = [NOTE_OP];
    });
    await click('[data-cap-card]');
    await click('[data-cap-op="note-person"]');
    const form = get('[data-cap-form="note-person"]');
    expect(form.get('h2').text()).toBe('Note Person');
    expect(form.get('[data-cap-form-context]').text()).toBe('Grace Hopper');
    expect(form.findAll('input:not([type="hidden"]), textarea').map((field) => field.attributes('name'))).toEqual(['note']);
    expect(form.get('label').text()).toBe('Note');
    await form.get('input[name="note"]').setValue('Prefers mornings');
    app.runtime.view = { people: [{ ...PERSON, name: 'Grace B. Hopper' }] };
    await form.trigger('submit');
    await app.settle();
    expect(app.runtime.acts).toEqual([{ name: 'note-person', payload: { person_ref: 'person-7', note: 'Prefers mornings' } }]);
    expect(find('[data-cap-form]').exists()).toBe(false);
    expect(get('[data-cap-card] h2').text()).toBe('Grace B. Hopper');
    expect(focused()?.id).toBe('screen-title');
  });

  it.each([
    [{ status: 'error', error: '' }, 'Action failed.'],
    [{ status: 'error', error: 'edit-person: no person "x"' }, 'edit-person: no person "x"'],
    [{ oddly: 'shaped' }, 'Action failed.'],
  ])('keeps the form and its text when the runtime answers %j', async (answer, shown) => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [PERSON] };
      runtime.operations = [{ name: 'create-person', inputs: ['name', 'notes'] }];
      runtime.onAct = () => answer;
    });
    await click('[data-cap-new]');
    await get('input[name="name"]').setValue('Ada');
    expect(get('textarea[name="notes"]').attributes('rows')).toBe('3');
    await get('[data-cap-form]').trigger('submit');
    await app.settle();
    expect(get('[data-cap-error]').text()).toBe(shown);
    expect((get('input[name="name"]').element as HTMLInputElement).value).toBe('Ada');
  });

  it('keeps keyboard focus with the user between list, record and form', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [{ id: 'p0', name: 'Ada' }, PERSON] };
      runtime.operations = [{ name: 'create-person', inputs: ['name'] }, NOTE_OP];
    });
    await click('[data-cap-id="person-7"]');
    expect(focused()).toBe(get('[data-cap-detail] h2').element);

    await click('[data-cap-op="note-person"]');
    expect(focused()).toBe(get('input[name="note"]').element);
    await click('[data-cap-cancel]');
    expect(focused()).toBe(get('[data-cap-op="note-person"]').element);

    await click('[data-cap-back]');
    expect(focused()).toBe(get('[data-cap-id="person-7"]').element);

    await click('[data-cap-new]');
    expect(focused()).toBe(get('input[name="name"]').element);
    await click('[data-cap-cancel]');
    expect(focused()).toBe(get('[data-cap-new]').element);
  });

  it('returns to the list when the route changes', async () => {
    app = await mountWorkspace('/cap/people', (runtime) => {
      runtime.view = { people: [PERSON], teams: [] };
    });
    await click('[data-cap-card]');
    await app.router.push('/cap/teams');
    await app.settle();
    expect(get('[data-cap-empty]').text()).toBe('No teams yet.');
    await app.router.push('/cap/people');
    await app.settle();
    expect(find('[data-cap-detail]').exists()).toBe(false);
    // The frame stays: moving between lists does not read the view again.
    expect(app.runtime.reads.filter((read) => read === '/api/view')).toHaveLength(1);
  });
});
