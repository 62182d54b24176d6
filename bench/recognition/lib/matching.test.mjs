import assert from 'node:assert/strict';
import { test } from 'node:test';
import { figures, scoreMailbox } from './matching.mjs';

const A = 'easy-ham-1/a.json';
const B = 'easy-ham-1/b.json';
const labels = {
  messages: [
    {
      file: A,
      class: 'personal',
      people: ['ann@acme.com'],
      organisations: ['acme.com'],
      commitments: [{ who: 'ann@acme.com', contains: "I'll send the  draft", due: '2002-08-23' }],
    },
    { file: B, class: 'spam', people: [], organisations: [], commitments: [] },
  ],
  conflicts: [{ values: ['5.7.1', '5.8'], messages: [A, B] }],
  projects: [{ title: 'Relaunch', messages: [A, B] }],
};

function score(view) {
  const tallies = scoreMailbox(labels, view, (file) => (file === A ? ['ann@mail.acme.com'] : ['x@spam.biz']));
  return (kind, cls = null) => {
    const f = figures(tallies[kind], cls);
    return [f.right, f.records, f.found, f.labels];
  };
}

test('a commitment matches by promiser, sentence and due day; a second record for it counts as wrong', () => {
  const cases = [
    // [what the runtime recorded, [right, records, found, labels] with due checked, and without]
    [[{ who: 'Ann Lee', quote: "Sure, I'll send the draft by Friday.", due_on: '2002-08-23', source_file: A }], [1, 1, 1, 1], [1, 1, 1, 1]],
    [[{ who: 'ann@acme.com', quote: "I'll send the draft by Friday.", due: 'Friday', source_file: A }], [0, 1, 0, 1], [1, 1, 1, 1]],
    [[{ who: 'Bob', quote: "I'll send the draft by Friday.", due_on: '2002-08-23', source_file: A }], [0, 1, 0, 1], [0, 1, 0, 1]],
    [[{ who: 'Ann Lee', quote: "I'll send the draft", due_on: '2002-08-23', source_file: B }], [0, 1, 0, 1], [0, 1, 0, 1]],
    [
      [
        { who: 'Ann Lee', quote: "I'll send the draft by Friday.", due_on: '2002-08-23', source_file: A },
        { who: 'Ann Lee', what: "I'll send the draft", due_on: '2002-08-23', source_file: A },
      ],
      [1, 2, 1, 1],
      [1, 2, 1, 1],
    ],
  ];
  for (const [commitments, withDue, withoutDue] of cases) {
    const view = { identities: [{ name: 'Ann Lee', email: 'ann@acme.com', source_file: A }], commitments };
    const at = score(view);
    assert.deepEqual(at('commitments'), withDue, JSON.stringify(commitments));
    assert.deepEqual(at('commitments, due not checked'), withoutDue, JSON.stringify(commitments));
  }
});

test('people, organisations, conflicts and projects are counted per class of their message', () => {
  const at = score({
    identities: [
      { name: 'Ann Lee', email: 'ANN@acme.com', source_file: A },
      { name: 'Usa', email: '', source_file: B },
    ],
    organisations: [
      { name: 'Acme', domain: 'mail.acme.com' },
      { name: 'Acme', domain: 'acme.com' },
      { name: 'Spam', domain: 'spam.biz' },
    ],
    facts: [
      { fact_ref: 'f1', value: '5.8', source_file: B },
      { fact_ref: 'f2', value: 'version 5.7.1', source_file: A },
    ],
    conflicts: [{ standing_fact_ref: 'f1', contradicting_fact_ref: 'f2', source_file: A }],
    articles: [{ title: 'x', sources: [A, B] }, { title: 'y', sources: [B] }],
  });
  assert.deepEqual(at('people'), [1, 2, 1, 1]);
  assert.deepEqual(at('people', 'spam'), [0, 1, 0, 0]);
  // A mail subdomain stands for its organisation, once; the second record is wrong.
  assert.deepEqual(at('organisations'), [1, 3, 1, 1]);
  assert.deepEqual(at('organisations', 'spam'), [0, 1, 0, 0]);
  assert.deepEqual(at('conflicts'), [1, 1, 1, 1]);
  assert.deepEqual(at('projects'), [1, 2, 1, 1]);
  assert.deepEqual(at('projects', 'spam'), [0, 1, 0, 0]);
});
