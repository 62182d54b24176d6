import { describe, expect, it } from 'vitest';
import { accountDisplay } from './account_display';
import { currentScreenKey, navSections, topBarCopy } from './navigation';
import { cardFacts, contextValue, isHiddenDetailName, isProvenanceName, itemRef, titleOf } from './records';
import { routeOperations } from './route_operations';
import { fieldLabel, humanizeKey, singularize, writtenAt } from './text_helpers';

describe('text helpers', () => {
  it.each([
    ['open_questions', 'Open Questions'],
    ['  -__x-ray  memo', 'X Ray Memo'],
    ['__', '__'],
    ['', ''],
    ['people', 'People'],
  ])('humanizeKey(%j) is %j', (key, text) => expect(humanizeKey(key)).toBe(text));

  it.each([
    ['_score', 'Score'],
    ['__raw', 'Raw'],
    ['person_ref', 'Person Ref'],
  ])('fieldLabel(%j) is %j', (key, text) => expect(fieldLabel(key)).toBe(text));

  it.each([
    ['2024-01-01', '1 Jan 2024'],
    ['2024-02-29T09:05:00Z', '29 Feb 2024, 09:05'],
    ['', ''],
    ['soon', ''],
    ['2024-13-45', ''],
  ])('writtenAt(%j) in British English at UTC is %j', (value, text) => {
    const zone = process.env.TZ;
    process.env.TZ = 'UTC';
    try {
      expect(writtenAt(value, 'en-GB')).toBe(text);
    } finally {
      process.env.TZ = zone;
    }
  });

  it.each([
    ['people', 'person'],
    ['series', 'series'],
    ['entries', 'entry'],
    ['keys', 'key'],
    ['toys', 'toy'],
    ['addresses', 'address'],
    ['glass', 'glass'],
    ['status', 'status'],
    ['analysis', 'analysis'],
    ['commitments', 'commitment'],
    ['identities', 'identity'],
    ['data', 'data'],
  ])('singularize(%j) is %j', (word, singular) => expect(singularize(word)).toBe(singular));
});

describe('records', () => {
  it('reads title, provenance and hidden details by member name', () => {
    expect(titleOf({ person_ref: 'p1', name: 'Ada' })).toBe('Ada');
    expect(titleOf({ slug: '', x_ref: '', y_ref: 'y1' })).toBe('y1');
    expect(titleOf({ count: 3 })).toBeNull();
    expect(['cited_by', 'source_file', 'quote', 'span', '_epistemic', '_intent_x'].every(isProvenanceName)).toBe(true);
    expect(['_score', '_key'].every(isHiddenDetailName)).toBe(true);
    expect(isHiddenDetailName('_epistemic')).toBe(false);
  });

  it.each([
    { record: { person_ref: 'p1', commitment_ref: 'c7' }, route: 'commitments', ref: 'c7' },
    { record: { person_ref: 'p1', commitment_ref: 'c7' }, route: undefined, ref: 'p1' },
    { record: { name: 'x', owner_ref: 'o', id: 12 }, route: 'prospects', ref: '12' },
    { record: { a_ref: '', b_ref: null, c_ref: true, d_ref: 'd' }, route: 'things', ref: 'd' },
    { record: { name: 'no reference' }, route: 'things', ref: '' },
  ])('itemRef of $record at $route is $ref', ({ record, route, ref }) => expect(itemRef(record, route)).toBe(ref));

  it('gives a context input the record’s own member, else its own reference for its kind, else nothing', () => {
    const commitment = { person_ref: 'p1', commitment_ref: 'c7', name: 'Send deck' };
    expect(contextValue('commitment_ref', commitment, 'commitments')).toBe('c7');
    expect(contextValue('person_ref', commitment, 'commitments')).toBe('p1');
    expect(contextValue('target_id', commitment, 'commitments')).toBe('c7');
    expect(contextValue('project_ref', commitment, 'commitments')).toBe('');
    expect(contextValue('prospect_ref', { id: 'prospect-2', name: 'x' }, 'prospects')).toBe('prospect-2');
    expect(contextValue('person_ref', { person_ref: true }, 'people')).toBe('');
    expect(contextValue('person_ref', null, 'people')).toBe('');
  });

  it('shows up to four plain facts that nothing else on the card shows', () => {
    const record = {
      id: 'x',
      name: 'Ada',
      status: 'open',
      _score: 1,
      org: 'A',
      team_ref: 't',
      tags: ['a'],
      email: '',
      due: 3,
      ok: false,
      later: 'l',
      last: 'z',
    };
    expect(cardFacts(record)).toEqual([
      { name: 'org', value: 'A' },
      { name: 'due', value: '3' },
      { name: 'ok', value: 'false' },
      { name: 'later', value: 'l' },
    ]);
  });
});

describe('navigation', () => {
  it('offers the knowledge lists of the view, with the review badge', () => {
    const sections = navSections({ people: [], articles: [], conflicts: [{}, {}], count: 3 });
    expect(sections.map((section) => section.title)).toEqual(['Workspace', 'Knowledge', 'Manage']);
    expect(sections[0]!.items.find((item) => item.key === 'review')?.badge).toBe(2);
    expect(sections[0]!.items.filter((item) => item.generated).map((item) => item.key)).toEqual(['projects', 'commitments']);
    expect(sections[1]!.items).toEqual([{ key: 'people', label: 'People', to: '/cap/people', generated: false }]);
    expect(sections[2]!.items.map((item) => item.to)).toEqual(['/settings']);
  });

  it('has no Knowledge section and no badge without other lists or conflicts', () => {
    const sections = navSections({ articles: [{}], conflicts: [] });
    expect(sections.map((section) => section.title)).toEqual(['Workspace', 'Manage']);
    expect(sections[0]!.items.some((item) => item.badge !== undefined)).toBe(false);
    expect(navSections(null).map((section) => section.title)).toEqual(['Workspace', 'Manage']);
  });

  it.each([
    ['/', 'projects'],
    ['//review', 'review'],
    ['/cap/open_questions', 'open_questions'],
    ['/cap', 'cap'],
    ['/settings/x', 'settings'],
    ['/cap/a%20b%2Fc', 'a b/c'],
    ['/cap/100%', '100%'],
    ['/50%off', '50%off'],
  ])('the screen at %s is %s', (path, key) => expect(currentScreenKey(path)).toBe(key));

  it('encodes a list name into its address, and the address reads back as the name', () => {
    const names = ['a b', 'x/y', '100%', 'q?r#s'];
    const items = navSections(Object.fromEntries(names.map((name) => [name, []])))[1]!.items;
    expect(items.map((item) => item.to)).toEqual(['/cap/a%20b', '/cap/x%2Fy', '/cap/100%25', '/cap/q%3Fr%23s']);
    expect(items.map((item) => currentScreenKey(item.to))).toEqual(names);
  });

  it('titles a screen without copy from its key', () => {
    expect(topBarCopy('open_questions')).toEqual({ title: 'Open Questions', subtitle: '' });
    expect(topBarCopy('review')).toEqual({ title: 'Review', subtitle: 'Candidate facts awaiting you' });
  });

  it('finds the create and item operations of a list', () => {
    const operations = [
      { name: 'create-person', inputs: ['name'] },
      { name: 'edit-person', inputs: ['person_ref', 'name'] },
      { name: 'note-person', inputs: ['person_ref', 'note'] },
      { name: 'create-prospect', inputs: ['name'] },
    ];
    const found = routeOperations('people', operations);
    expect(found.createOp?.name).toBe('create-person');
    expect(found.itemOps.map((op) => op.name)).toEqual(['edit-person', 'note-person']);
    expect(routeOperations('open_questions', operations)).toEqual({ createOp: null, itemOps: [] });
  });
});

describe('accountDisplay', () => {
  const none = { name: '', role: '', org: '', email: '' };
  it.each([
    {
      identity: { ...none, name: 'ada lovelace', role: 'Analyst' },
      claims: null,
      initials: 'AL',
      display: 'ada lovelace',
      roleLine: 'Analyst',
      workspaceLine: 'ada’s workspace',
    },
    {
      identity: none,
      claims: { email: 'grace.hopper@navy.test', org: 'Navy' },
      initials: 'GH',
      display: 'grace.hopper@navy.test',
      roleLine: 'Navy',
      workspaceLine: 'Navy workspace',
    },
    {
      identity: { ...none, name: '  Émile  ', org: 'Own' },
      claims: { org: 'Claims' },
      initials: 'É',
      display: 'Émile',
      roleLine: 'Own',
      workspaceLine: 'Émile’s workspace',
    },
    { identity: null, claims: null, initials: '··', display: 'Your account', roleLine: '', workspaceLine: 'Your workspace' },
  ])('$display: $initials', ({ identity, claims, ...shown }) => {
    expect(accountDisplay(identity, claims)).toEqual(shown);
  });
});
