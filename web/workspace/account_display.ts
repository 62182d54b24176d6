// How the frame names the person it serves: display name, role line, avatar initials and the
// workspace line under the brand, from the identity recorded at set-up and the account claims.

import type { IdentityFields } from '../account/profile_store';

export interface AccountDisplay {
  display: string;
  roleLine: string;
  initials: string;
  workspaceLine: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

function initialsOf(source: string): string {
  const pieces = source.split(/[\s@.]+/).filter((piece) => piece !== '');
  const letters = pieces
    .slice(0, 2)
    .map((piece) => Array.from(piece)[0]?.toUpperCase() ?? '')
    .join('');
  return letters === '' ? '··' : letters;
}

export function accountDisplay(identity: Partial<IdentityFields> | null, claims: { email?: unknown; org?: unknown } | null): AccountDisplay {
  const name = text(identity?.name);
  const role = text(identity?.role);
  const org = text(identity?.org) || text(claims?.org);
  const email = text(identity?.email) || text(claims?.email);
  const firstWord = name.split(' ').find((word) => word !== '') ?? '';
  return {
    display: name || email || 'Your account',
    roleLine: role || org,
    initials: initialsOf(name || email),
    workspaceLine: firstWord ? `${firstWord}’s workspace` : org ? `${org} workspace` : 'Your workspace',
  };
}
