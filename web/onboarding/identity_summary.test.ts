import { describe, expect, it } from 'vitest';
import { identitySummary, readIdentitySummary } from './identity_summary';

describe('identitySummary', () => {
  it.each([
    ['nothing recorded', null, null, { user_name: '', user_role: '', org: '', email: '' }],
    [
      'the identity and account steps',
      { user_name: 'Ada', user_role: 'Director' },
      { email: 'ada@x.test' },
      { user_name: 'Ada', user_role: 'Director', org: '', email: 'ada@x.test' },
    ],
    ['org_name before organization before org', null, { org_name: 'A', organization: 'B', org: 'C' }, { user_name: '', user_role: '', org: 'A', email: '' }],
    ['organization without org_name', null, { organization: 'B', org: 'C' }, { user_name: '', user_role: '', org: 'B', email: '' }],
    ['org alone', null, { org: 'C' }, { user_name: '', user_role: '', org: 'C', email: '' }],
    ['account_email before email', null, { account_email: 'a@x.test', email: 'b@x.test' }, { user_name: '', user_role: '', org: '', email: 'a@x.test' }],
    ['values that are not text', { user_name: 7, user_role: ['x'] }, { org_name: false, email: {} }, { user_name: '', user_role: '', org: '', email: '' }],
  ])('from %s', (_name, identity, register, expected) => {
    expect(identitySummary(identity, register)).toEqual(expected);
  });

  it('reads both steps from the store', async () => {
    const data: Record<string, unknown> = { identity: { user_name: 'Ada' }, register: { email: 'ada@x.test' } };
    expect(await readIdentitySummary({ getStepData: async (step) => data[step] })).toEqual({
      user_name: 'Ada',
      user_role: '',
      org: '',
      email: 'ada@x.test',
    });
  });
});
