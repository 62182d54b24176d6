import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryKvStore } from '../platform/memory_kv_store';
import { derivePreferences, formatClock, identityDefaults, type Preferences } from './identity_preferences';
import { OnboardingModel } from './onboarding_model';
import { setOnboardingModel } from './onboarding_store';
import { RUNBOOK_TEMPLATE } from './runbook_template';
import { fillRunbook, runbookValues, writeTenantRunbook, yamlSafe } from './tenant_runbook';

const NOW = new Date('2024-01-01T09:00:00.000Z');

describe('formatClock', () => {
  it.each([
    ['07:30', '7:30am'],
    ['18:30', '6:30pm'],
    ['00:05', '12:05am'],
    ['12:00', '12:00pm'],
    ['23:59', '11:59pm'],
    ['9:5', '9:05am'],
    ['', ''],
    ['noon', 'noon'],
    ['7:xx', '7:xx'],
    ['07:30:00', '07:30:00'],
  ])('%j → %j', (time, expected) => {
    expect(formatClock(time)).toBe(expected);
  });
});

describe('derivePreferences', () => {
  it('adds the hours with an en dash and the schedule in 12-hour form', () => {
    const preferences = derivePreferences({ ...identityDefaults() });
    expect(preferences.working_hours).toBe('08:00\u201318:30');
    expect(preferences.briefing_schedule).toBe('Weekdays · 7:30am local');
  });

  it.each([
    ['18:05 gives the afternoon schedule', { briefing_time: '18:05' }, { briefing_schedule: 'Weekdays · 6:05pm local' }],
    ['empty days read as weekdays', { briefing_days: '', briefing_time: '06:00' }, { briefing_schedule: 'Weekdays · 6:00am local' }],
    ['no time, no schedule', { briefing_time: '' }, { briefing_schedule: undefined }],
    ['no end, no hours', { work_end: '' }, { working_hours: undefined }],
    ['no start, no hours', { work_start: '' }, { working_hours: undefined }],
  ])('%s', (_name, change, expected) => {
    const preferences = derivePreferences({ ...identityDefaults(), ...change });
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(preferences).not.toHaveProperty(key);
      else expect(preferences[key]).toBe(value);
    }
  });
});

describe('yamlSafe', () => {
  it.each([
    ['not a string', 42, ''],
    ['null', null, ''],
    ['a double quote', 'Ada "the Countess"', 'Ada \\"the Countess\\"'],
    ['a backslash', 'C:\\Work', 'C:\\\\Work'],
    ['line breaks and tabs', 'Head of\r\n\tOperations', 'Head of Operations'],
    ['a DEL and other controls', 'a\u0000\u0007b\u007fc', 'a b c'],
    ['surrounding and inner white space', '  Ada   Lovelace  ', 'Ada Lovelace'],
  ])('%s', (_name, value, expected) => {
    expect(yamlSafe(value)).toBe(expected);
  });

  it('cuts to 300 characters before escaping, so an escape is never split or counted', () => {
    expect(yamlSafe('x'.repeat(400))).toBe('x'.repeat(300));
    expect(yamlSafe(`${'x'.repeat(299)}"tail`)).toBe(`${'x'.repeat(299)}\\"`);
  });

  it('never splits a character made of two code units', () => {
    const cut = yamlSafe('😀'.repeat(301));
    expect(Array.from(cut)).toHaveLength(300);
    expect(cut).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });
});

// The YAML block that follows a heading, as lines.
function yamlBlockAfter(text: string, heading: string): string[] {
  const from = text.indexOf(heading);
  const open = text.indexOf('```yaml\n', from) + '```yaml\n'.length;
  return text.slice(open, text.indexOf('\n```', open)).split('\n');
}

function runbook(preferences: Preferences, register: unknown = { email: 'ada@example.test' }): string {
  return fillRunbook(RUNBOOK_TEMPLATE, runbookValues(register, preferences, NOW, 'Europe/London'), rulesOf(preferences));
}

function rulesOf(preferences: Preferences): string[] {
  return ['broken_commitment', 'blocked_project', 'one_on_one_prep', 'decision_needed', 'new_escalation'].filter(
    (rule) => preferences[`needs_${rule}`] === true,
  );
}

describe('the run-book template', () => {
  it('has its parts in order: title, scope, note, header, the seven sections, the worked example', () => {
    const headings = RUNBOOK_TEMPLATE.split('\n').filter((line) => /^#{1,3} /.test(line));
    expect(headings).toEqual([
      '# Client Runbook — Template (tenant)',
      '## Tenant identity · *filled at onboarding steps 2–3*',
      '## Preferences · *filled at onboarding step 3*',
      '## "Needs me today" rules · *filled at onboarding step 3*',
      '## AI service · *filled at onboarding step 4*',
      '## Connectors · *filled at onboarding step 5*',
      '## Recognition tuning · *optional, default off, editable later*',
      '## Discovered instances · *populated by construction, not authored*',
      '## Provenance · *filled at onboarding step 3, then by each later step*',
      '### Worked example (illustrative; every value is invented)',
    ]);
    expect(RUNBOOK_TEMPLATE).toMatch(/quellion\.runbook\.md/);
    expect(RUNBOOK_TEMPLATE).toMatch(/^> \*\*Template note\.\*\*/m);
    expect(yamlBlockAfter(RUNBOOK_TEMPLATE, '> **Template note')).toEqual([
      'extends: quellion.runbook.md',
      'schema: tenant-runbook/v1',
      'filled_by: onboarding + construction',
    ]);
  });

  it('puts horizontal rules after the header block, "Discovered instances" and "Provenance" only', () => {
    const lines = RUNBOOK_TEMPLATE.split('\n');
    expect(lines.filter((line) => line === '---')).toHaveLength(3);
    const before = (heading: string, next: string) => RUNBOOK_TEMPLATE.slice(RUNBOOK_TEMPLATE.indexOf(heading), RUNBOOK_TEMPLATE.indexOf(next));
    expect(before('filled_by:', '## Tenant identity')).toContain('\n---\n');
    expect(before('## Discovered instances', '## Provenance')).toContain('\n---\n');
    expect(before('## Provenance', '### Worked example')).toContain('\n---\n');
  });

  it('fills nothing in the worked example: it has no placeholders', () => {
    const example = RUNBOOK_TEMPLATE.slice(RUNBOOK_TEMPLATE.indexOf('### Worked example'));
    expect(example).not.toMatch(/\{\{/);
  });
});

describe('filling the run-book', () => {
  it('with the defaults lists the three default rules in order, without the header comment', () => {
    const text = runbook(derivePreferences({ ...identityDefaults('Ada Lovelace') }));
    expect(yamlBlockAfter(text, '## "Needs me today"')).toEqual(['needs_me_rules:', '  - broken_commitment', '  - blocked_project', '  - one_on_one_prep']);
    expect(yamlBlockAfter(text, '## Preferences')).toEqual([
      'briefing_delivered: "Weekdays · 7:30am local"',
      'working_hours: "08:00–18:30"',
      'timezone: "Europe/London"',
      'tone: "concise"               # default: concise',
    ]);
    expect(yamlBlockAfter(text, '## Tenant identity')).toEqual([
      'org_name: ""',
      'account: "ada@example.test"',
      'user:',
      '  name: "Ada Lovelace"',
      '  role: ""',
    ]);
    expect(text).toContain('created_at: "2024-01-01T09:00:00.000Z"');
  });

  it('with every rule off closes the YAML block right after needs_me_rules', () => {
    const off = { needs_broken_commitment: false, needs_blocked_project: false, needs_one_on_one_prep: false };
    const text = runbook(derivePreferences({ ...identityDefaults(), ...off }));
    expect(text).toMatch(/\nneeds_me_rules:\n```\n/);
  });

  it('keeps the placeholders of later steps, and rewrites only the first rule list', () => {
    const text = runbook(derivePreferences({ ...identityDefaults(), needs_new_escalation: true }));
    expect(text).toContain('"{{ai_endpoint}}"');
    expect(text).toContain('"{{gmail_account}}"');
    expect(text).toContain('"{{ai_key_ref}}"');
    expect(text).toContain('"{{gmail_enabled}}"');
    expect(text).not.toMatch(/\{\{(org_name|account_email|user_name|user_role|briefing_schedule|working_hours|timezone|tone|created_at)\}\}/);
    expect(yamlBlockAfter(text, '## "Needs me today"').at(-1)).toBe('  - new_escalation');
    // The worked example's own list is untouched.
    expect(yamlBlockAfter(text, '### Worked example')).toContain('  - decision_needed');
  });

  it.each([
    ['a 400-character name is cut to 300', { user_name: 'n'.repeat(400) }, `  name: "${'n'.repeat(300)}"`],
    ['a double quote in the name is escaped', { user_name: 'Ada "Countess" L' }, '  name: "Ada \\"Countess\\" L"'],
    ['a role with a line break stays on one line', { user_role: 'Director,\nEngineering' }, '  role: "Director, Engineering"'],
    ['a name that looks like a placeholder is kept as typed', { user_name: '{{created_at}}' }, '  name: "{{created_at}}"'],
    ['a name with replacement patterns is kept as typed', { user_name: "$& $' $1" }, `  name: "$& $' $1"`],
  ])('%s', (_name, change, line) => {
    const text = runbook(derivePreferences({ ...identityDefaults(), ...change }));
    expect(yamlBlockAfter(text, '## Tenant identity')).toContain(line);
  });

  it('leaves working_hours empty when the end of the day is empty', () => {
    const text = runbook(derivePreferences({ ...identityDefaults(), work_end: '' }));
    expect(yamlBlockAfter(text, '## Preferences')).toContain('working_hours: ""');
  });

  it.each([
    ['only an e-mail', { email: 'ada@example.test' }, ['org_name: ""', 'account: "ada@example.test"']],
    ['organisation under its longer name', { organization: 'Engines', email: 'a@x.test' }, ['org_name: "Engines"', 'account: "a@x.test"']],
    [
      'org_name and account_email win',
      { org_name: 'A', organization: 'B', account_email: 'c@x.test', email: 'd@x.test' },
      ['org_name: "A"', 'account: "c@x.test"'],
    ],
    ['no step data at all', null, ['org_name: ""', 'account: ""']],
  ])('the account step recorded %s', (_name, register, lines) => {
    const text = runbook(derivePreferences({ ...identityDefaults() }), register);
    const block = yamlBlockAfter(text, '## Tenant identity');
    for (const line of lines) expect(block).toContain(line);
  });

  it('uses a timezone and tone given with the preferences, cleaned', () => {
    const values = runbookValues({}, { timezone: ' America/New_York ', tone: 'warm\n' }, NOW, 'Europe/London');
    expect(values.timezone).toBe('America/New_York');
    expect(values.tone).toBe('warm');
  });
});

describe('writeTenantRunbook', () => {
  let kv: MemoryKvStore;
  beforeEach(() => {
    kv = new MemoryKvStore();
    setOnboardingModel(new OnboardingModel(kv));
    return () => setOnboardingModel(null);
  });

  it('reads the account step and stores the filled text under ["tenant", "runbook"]', async () => {
    await kv.set(['onboarding', 'step', 'register'], { email: 'ada@example.test' });
    await writeTenantRunbook(derivePreferences({ ...identityDefaults('Ada') }), NOW);
    const stored = await kv.get<string>(['tenant', 'runbook']);
    expect(stored).toContain('account: "ada@example.test"');
    expect(stored).toContain('  name: "Ada"');
    expect(stored).toContain('created_at: "2024-01-01T09:00:00.000Z"');
  });

  it('fails when the store fails', async () => {
    vi.spyOn(kv, 'set').mockRejectedValue(new Error('disk full'));
    await expect(writeTenantRunbook(derivePreferences({ ...identityDefaults() }), NOW)).rejects.toThrow('disk full');
  });
});
