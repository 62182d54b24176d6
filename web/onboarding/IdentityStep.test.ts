// The identity step in the app: name prefill from the account's claims, Continue with the
// run-book write (and its failure), Skip with the defaults, one record per action.
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PlatformError } from '../platform/errors';
import { deferred, mountApp, nextFrame, storeWith, type MountedApp } from '../test_support/mount_app';
import { useAnnouncer } from '../composables/use_announcer';

const account = vi.hoisted(() => ({ claims: null as Record<string, unknown> | null }));
vi.mock('../account/session_instance', () => ({
  getAccountSession: async () => ({ claims: () => account.claims }),
}));

let app: MountedApp;
beforeEach(async () => {
  account.claims = null;
});
afterEach(() => {
  app?.unmount();
});

async function open(register: unknown = { email: 'ada@example.test' }): Promise<MountedApp> {
  const kv = await storeWith(['welcome', 'register']);
  await kv.set(['onboarding', 'step', 'register'], register);
  app = await mountApp('/setup/identity', { kv });
  return app;
}

const field = (name: string) => app.wrapper.get<HTMLInputElement>(`[name="${name}"]`);
const button = (action: string) => app.wrapper.get<HTMLButtonElement>(`[data-action="${action}"]`);
const recorded = () => app.kv.get<Record<string, unknown>>(['onboarding', 'step', 'identity']);
const labelOf = (name: string) => app.wrapper.get(`label[for="${field(name).attributes('id')}"]`).text();

describe('the identity form', () => {
  it('has the labels, hints, placeholders and defaults of each field', async () => {
    await open();
    expect(app.wrapper.get('h1').text()).toBe('Who is this workspace for?');
    expect(app.wrapper.get('.step-line').text()).toBe('Onboarding · 3 of 6Skippable');
    expect(labelOf('user_name')).toBe('Name');
    expect(field('user_name').attributes('placeholder')).toBe('Your name');
    expect(app.wrapper.text()).toContain("Pulled from your account — edit if you'd like");
    expect(labelOf('user_role')).toBe('Role');
    expect(field('user_role').attributes('placeholder')).toBe('e.g. Director, Engineering');
    expect(app.wrapper.findAll('legend').map((legend) => legend.text())).toEqual(['Briefing delivered', 'Working hours', '"Needs me today" means']);
    expect(app.wrapper.get<HTMLSelectElement>('[name="briefing_days"]').element.value).toBe('Weekdays');
    expect(app.wrapper.findAll('[name="briefing_days"] option').map((option) => option.text())).toEqual(['Weekdays', 'Every day', 'Weekends']);
    expect([field('briefing_time'), field('work_start'), field('work_end')].map((input) => input.element.value)).toEqual(['07:30', '08:00', '18:30']);
    expect(app.wrapper.text()).toContain("These become your briefing's ranking rules.");
  });

  it('shows the five chips in catalogue order, the first three on', async () => {
    await open();
    const chips = app.wrapper.findAll('.chip');
    expect(chips.map((chip) => chip.text())).toEqual(['Broken commitment', 'Blocked project', '1:1 prep', 'Decision needed', 'New escalation']);
    expect(chips.map((chip) => chip.get<HTMLInputElement>('input').element.checked)).toEqual([true, true, true, false, false]);
  });

  it.each([
    ['a name', { name: '  Ada Lovelace ' }, 'Ada Lovelace'],
    ['a blank name', { name: '   ' }, ''],
    ['no name', {}, ''],
    ['a name that is not text', { name: 42 }, ''],
  ])('with claims carrying %s, the Name field starts as %j', async (_name, claims, expected) => {
    account.claims = { email: 'ada@example.test', ...claims };
    await open();
    expect(field('user_name').element.value).toBe(expected);
  });
});

describe('Continue', () => {
  it('writes the run-book, records the preferences once and goes on to the AI step', async () => {
    account.claims = { name: 'Ada Lovelace' };
    await open();
    await field('user_role').setValue('Director, Engineering');
    await field('briefing_time').setValue('18:05');
    await app.wrapper.get('[name="needs_new_escalation"]').setValue(true);
    await app.wrapper.get('[name="needs_blocked_project"]').setValue(false);
    const set = vi.spyOn(app.kv, 'set');
    await button('continue').trigger('click');
    await button('continue').trigger('click');
    await button('skip').trigger('click');
    expect(button('continue').element.disabled).toBe(true);
    expect(button('skip').element.disabled).toBe(true);
    await flushPromises();

    expect(set.mock.calls.filter(([key]) => key.join('/') === 'onboarding/step/identity')).toHaveLength(1);
    expect(await recorded()).toEqual({
      user_name: 'Ada Lovelace',
      user_role: 'Director, Engineering',
      briefing_days: 'Weekdays',
      briefing_time: '18:05',
      work_start: '08:00',
      work_end: '18:30',
      needs_broken_commitment: true,
      needs_blocked_project: false,
      needs_one_on_one_prep: true,
      needs_decision_needed: false,
      needs_new_escalation: true,
      working_hours: '08:00–18:30',
      briefing_schedule: 'Weekdays · 6:05pm local',
    });
    const runbook = await app.kv.get<string>(['tenant', 'runbook']);
    expect(runbook).toContain('briefing_delivered: "Weekdays · 6:05pm local"');
    expect(runbook).toContain('needs_me_rules:\n  - broken_commitment\n  - one_on_one_prep\n  - new_escalation\n```');
    expect(app.router.currentRoute.value.path).toBe('/setup/ai');
  });

  it('when the run-book cannot be written, says so, announces it, focuses it and records nothing', async () => {
    await open();
    const set = vi.spyOn(app.kv, 'set').mockImplementation(async (key) => {
      if (key.join('/') === 'tenant/runbook') throw new PlatformError('store', 'sql: disk full');
    });
    await button('continue').trigger('click');
    await flushPromises();
    await nextFrame();
    const alert = app.wrapper.get('[data-step-alert]');
    expect(alert.text()).toBe("Couldn't save preferences — please try again.");
    expect(alert.attributes('role')).toBe('alert');
    expect(document.activeElement).toBe(alert.element);
    expect(useAnnouncer().regions.assertive).toBe("Couldn't save preferences — please try again.");
    expect(set.mock.calls.map(([key]) => key.join('/'))).toEqual(['tenant/runbook']);
    expect(app.router.currentRoute.value.path).toBe('/setup/identity');
    expect(button('continue').element.disabled).toBe(false);
  });
});

describe('Skip', () => {
  it('records the defaults with the account name, even when the run-book cannot be written', async () => {
    account.claims = { name: 'Ada' };
    await open();
    await field('user_name').setValue('Someone Else');
    await field('user_role').setValue('typed, then skipped');
    vi.spyOn(app.kv, 'set').mockImplementation(async function (this: unknown, key, value) {
      if (key.join('/') === 'tenant/runbook') throw new PlatformError('store', 'sql: disk full');
      return Object.getPrototypeOf(app.kv).set.call(app.kv, key, value);
    });
    await button('skip').trigger('click');
    await flushPromises();
    expect(await recorded()).toMatchObject({ user_name: 'Ada', user_role: '', needs_broken_commitment: true, briefing_schedule: 'Weekdays · 7:30am local' });
    expect(app.router.currentRoute.value.path).toBe('/setup/ai');
  });

  it('records an empty name when the claims carry none', async () => {
    account.claims = { email: 'ada@example.test' };
    await open();
    await button('skip').trigger('click');
    await flushPromises();
    expect((await recorded())?.user_name).toBe('');
    expect(await app.kv.get<string>(['tenant', 'runbook'])).toContain('  name: ""');
  });

  it('holds both buttons disabled while it runs', async () => {
    await open();
    const writing = deferred();
    vi.spyOn(app.kv, 'set').mockReturnValueOnce(writing.promise);
    await button('skip').trigger('click');
    expect(button('skip').attributes('aria-busy')).toBe('true');
    expect(button('continue').element.disabled).toBe(true);
    writing.resolve();
    await flushPromises();
  });
});
