// Writes the tenant run-book from the identity step's preferences: the template with this
// step's placeholders filled and the needs_me_rules list rewritten from the chosen rules.

import { needsMeRuleCatalog, type Preferences } from './identity_preferences';
import { onboardingModel } from './onboarding_store';
import { RUNBOOK_TEMPLATE } from './runbook_template';

/** The placeholders this step fills; every other one stays in the text as written. */
export const RUNBOOK_FIELDS = [
  'org_name',
  'account_email',
  'user_name',
  'user_role',
  'briefing_schedule',
  'working_hours',
  'timezone',
  'tone',
  'created_at',
] as const;

export type RunbookValues = Record<(typeof RUNBOOK_FIELDS)[number], string>;

const MAX_VALUE_LENGTH = 300;

/**
 * A value made safe inside a double-quoted YAML scalar on one line: not a string → empty;
 * control characters and whitespace runs → one space; trimmed; cut to 300 characters; then
 * backslashes and double quotes escaped (the cut comes first, so it never splits an escape).
 */
export function yamlSafe(value: unknown): string {
  if (typeof value !== 'string') return '';
  const flat = value
    .replace(/[\u0000-\u001f\u007f]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  // Cut by code points, so a surrogate pair is never split.
  const cut = Array.from(flat).slice(0, MAX_VALUE_LENGTH).join('');
  return cut.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
}

const placeholder = new RegExp(`\\{\\{(${RUNBOOK_FIELDS.join('|')})\\}\\}`, 'g');
const listItem = /^[ \t]*-/;

/**
 * Fills the nine placeholders and rewrites the first needs_me_rules list (its line and the
 * list lines after it, comments included) as the selected rules. The placeholders are
 * replaced in one pass, so a value that happens to contain a placeholder is kept as typed.
 */
export function fillRunbook(template: string, values: RunbookValues, rules: readonly string[]): string {
  const filled = template.replace(placeholder, (_match, name: keyof RunbookValues) => values[name]);
  const lines = filled.split('\n');
  const start = lines.findIndex((line) => line.startsWith('needs_me_rules:'));
  if (start === -1) return filled;
  let end = start + 1;
  while (end < lines.length && listItem.test(lines[end] ?? '')) end++;
  lines.splice(start, end - start, 'needs_me_rules:', ...rules.map((rule) => `  - ${rule}`));
  return lines.join('\n');
}

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    return '';
  }
}

type StepData = Record<string, unknown>;

function asRecord(value: unknown): StepData {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as StepData) : {};
}

/** The run-book's values from the account step's data and the preferences. */
export function runbookValues(registerData: unknown, preferences: Preferences, now: Date, timeZone = systemTimeZone()): RunbookValues {
  const account = asRecord(registerData);
  return {
    org_name: yamlSafe(account.org_name ?? account.organization),
    account_email: yamlSafe(account.account_email ?? account.email),
    user_name: yamlSafe(preferences.user_name),
    user_role: yamlSafe(preferences.user_role),
    briefing_schedule: yamlSafe(preferences.briefing_schedule),
    working_hours: yamlSafe(preferences.working_hours),
    timezone: yamlSafe(preferences.timezone) || yamlSafe(timeZone),
    tone: yamlSafe(preferences.tone) || 'concise',
    created_at: now.toISOString(),
  };
}

/** The catalogue's rules whose form field is exactly true, in catalogue order. */
export function selectedRules(preferences: Preferences): string[] {
  return needsMeRuleCatalog.filter((entry) => preferences[entry.field] === true).map((entry) => entry.rule);
}

/** Fills the run-book from `preferences` and stores it under ["tenant", "runbook"]. */
export async function writeTenantRunbook(preferences: Preferences, now: Date = new Date()): Promise<void> {
  const model = onboardingModel();
  const registerData = await model.getStepData('register');
  const text = fillRunbook(RUNBOOK_TEMPLATE, runbookValues(registerData, preferences, now), selectedRules(preferences));
  await model.setTenantRunbook(text);
}
