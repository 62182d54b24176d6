// Who the workspace serves, as the set-up recorded it: the identity step's name and role and
// the account step's organisation and e-mail.

export interface IdentitySummary {
  user_name: string;
  user_role: string;
  org: string;
  email: string;
}

type StepData = Record<string, unknown>;

function asRecord(value: unknown): StepData {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as StepData) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function identitySummary(identityData: unknown, registerData: unknown): IdentitySummary {
  const identity = asRecord(identityData);
  const account = asRecord(registerData);
  return {
    user_name: text(identity.user_name),
    user_role: text(identity.user_role),
    org: text(account.org_name ?? account.organization ?? account.org),
    email: text(account.account_email ?? account.email),
  };
}

/** The summary from the recorded step data in the state store. */
export async function readIdentitySummary(model: { getStepData(step: 'identity' | 'register'): Promise<unknown> }): Promise<IdentitySummary> {
  const [identity, register] = await Promise.all([model.getStepData('identity'), model.getStepData('register')]);
  return identitySummary(identity, register);
}
