// The workspace frame's navigation: the fixed sections, the knowledge lists the runtime's
// view offers, which screen a path shows, and the top bar's words for it.

import { localDay } from '../calendar/calendar_day';
import { needsMeCount, needsMeFrom } from '../briefing/needs_me';
import { overdueCount } from '../commitments/commitment_groups';
import { commitmentsFrom } from '../commitments/commitment_records';
import { isRecord } from './records';
import { humanizeKey } from './text_helpers';

export interface NavItem {
  key: string;
  label: string;
  /** The in-app address: "/cap/<key>" for knowledge lists, "/<key>" otherwise. */
  to: string;
  generated: boolean;
  badge?: number;
  /** What the badge counts, said after the number to assistive technology (" to review"). */
  badgeText?: string;
}

export interface NavSection {
  title: string;
  items: NavItem[];
}

const fixed = (key: string, label: string, generated = false): NavItem => ({ key, label, to: `/${key}`, generated });

const WORKSPACE_ITEMS: readonly NavItem[] = [
  fixed('briefing', 'Briefing'),
  fixed('review', 'Review'),
  fixed('projects', 'Projects', true),
  fixed('commitments', 'Commitments', true),
  fixed('synthesis', 'Synthesis'),
  fixed('chat', 'Chat'),
  fixed('status', 'Status'),
];

export const SETTINGS_ITEM: Readonly<NavItem> = fixed('settings', 'Settings');

/** The paths the navigation offers that have no screen of their own yet. */
export const PLACEHOLDER_KEYS = ['synthesis', 'chat', 'status'] as const;

/** Lists the view serves that have a screen of their own, so are not offered as knowledge lists. */
const OWN_SCREEN_LISTS = new Set(['articles', 'conflicts', 'commitments']);

export interface ScreenCopy {
  title: string;
  subtitle: string;
  empty: string;
}

export const screenCopy: Readonly<Record<string, ScreenCopy>> = {
  projects: { title: 'Projects', subtitle: 'Discovered from your work', empty: 'No projects discovered yet.' },
  briefing: { title: 'Briefing', subtitle: 'What needs you today, ranked by your rules', empty: 'Nothing needs you today.' },
  commitments: { title: 'Commitments', subtitle: 'What you owe and what you are owed', empty: 'No commitments found in your mail yet.' },
  review: { title: 'Review', subtitle: 'Candidate facts awaiting you', empty: 'Empty queue — nothing to review.' },
  settings: { title: 'Settings', subtitle: 'Connectors · AI service · Account · Knowledge layer', empty: 'Settings panels load here.' },
};

export const STARTING_TEXT = 'The knowledge layer is starting…';

/** The counts beside the workspace's items: what needs the user today, overdue commitments, conflicts to review. */
function badges(members: Record<string, unknown>, today: string): Record<string, Pick<NavItem, 'badge' | 'badgeText'>> {
  const conflicts = members.conflicts;
  const needs = needsMeCount(members);
  return {
    briefing: { badge: needs, badgeText: needs === 1 ? ' needs you today' : ' need you today' },
    review: { badge: Array.isArray(conflicts) ? conflicts.length : 0, badgeText: ' to review' },
    commitments: { badge: overdueCount(commitmentsFrom(members), today), badgeText: ' overdue' },
  };
}

/** The navigation; `today` (the local day) counts overdue commitments when the view gives no day of its own. */
export function navSections(view: unknown, today: string = localDay()): NavSection[] {
  const members = isRecord(view) ? view : {};
  const counts = badges(members, needsMeFrom(members)?.today || today);
  const workspace = WORKSPACE_ITEMS.map((item) => {
    const count = counts[item.key];
    return count?.badge ? { ...item, ...count } : { ...item };
  });
  const knowledge = Object.entries(members)
    .filter(([name, value]) => Array.isArray(value) && !OWN_SCREEN_LISTS.has(name))
    .map(([name]) => ({ key: name, label: humanizeKey(name), to: `/cap/${encodeURIComponent(name)}`, generated: false }));

  const sections: NavSection[] = [{ title: 'Workspace', items: workspace }];
  if (knowledge.length > 0) sections.push({ title: 'Knowledge', items: knowledge });
  sections.push({ title: 'Manage', items: [{ ...SETTINGS_ITEM }] });
  return sections;
}

/** Whether `item` is the page at `path`: compared by address, since two items may share a key. */
export function isCurrentItem(item: NavItem, path: string): boolean {
  const address = path.replace(/\/+$/, '') || '/projects';
  return item.to === address;
}

/** A path segment decoded; one that does not decode (a stray "%") is taken as it stands. */
function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The screen a path shows: "/cap/<x>" → x, "/" → projects, else the first segment. */
export function currentScreenKey(path: string): string {
  const segments = path.replace(/^\/+/, '').split('/');
  if (segments[0] === 'cap' && segments.length > 1) return decodeSegment(segments[1] ?? '');
  if (segments[0] === '' || segments[0] === undefined) return 'projects';
  return decodeSegment(segments[0]);
}

export function topBarCopy(key: string): { title: string; subtitle: string } {
  const copy = screenCopy[key];
  return copy ? { title: copy.title, subtitle: copy.subtitle } : { title: humanizeKey(key), subtitle: '' };
}
