// For tests: a needs-me list as the runtime writes it in its view, on the sample mailbox's day:
// a broken commitment the owner made, then a blocked project grounded in two quotes.

export const NEEDS_ME = {
  today: '2024-04-01',
  as_of_fixed: true,
  schedule: { days: 'Weekdays', time: '07:30' },
  next_briefing: '2024-04-02T07:30',
  items: [
    {
      id: 'broken:c1',
      rule: 'broken_commitment',
      kind: 'you_owe',
      reason: 'You promised Elena the readiness report by Friday',
      people: [{ name: 'Elena Ruiz', email: 'elena@example.test' }],
      project: { article_ref: 'larkspur', title: 'Larkspur migration' },
      due_date: '2024-03-29',
      commitment_ref: 'commitment:a1:10',
      quotes: [{ quote: 'You will have it by Friday', source_file: 'a1.eml', artifact_ref: 'a1', from: 'Maya Chen', date: '2024-03-27T10:00:00Z' }],
    },
    {
      id: 'blocked:larkspur',
      rule: 'blocked_project',
      kind: '',
      reason: 'Larkspur waits on the SDK 2.4 rollout',
      people: [
        { name: 'Ravi', email: 'ravi@example.test' },
        { name: '', email: 'ops@example.test' },
      ],
      project: { article_ref: 'larkspur', title: 'Larkspur migration' },
      due_date: '',
      commitment_ref: '',
      quotes: [
        { quote: 'please hold the SDK 2.4 rollout', source_file: 'a2.eml', artifact_ref: 'a2', from: 'Maya Chen', date: '2024-03-28' },
        { quote: 'we are blocked until then', source_file: '', artifact_ref: 'a3', from: '', date: '' },
      ],
    },
  ],
};
