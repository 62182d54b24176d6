// The construction record: what the runtime now holds, turned into a short plan of workspace
// capabilities, the name to greet and what was surfaced.

import type { RuntimeStats, RuntimeView } from '../../runtime/runtime_client';

export type PlanEntity = 'network' | 'projects' | 'briefing';

export interface PlanRow {
  entity: PlanEntity;
  label: string;
  count: number;
  detail: string;
}

export interface ConstructionPlan {
  rows: PlanRow[];
  /** Labels of the capabilities found nothing for, from "Network" and "Projects". */
  skipped: string[];
  note: string;
}

export interface Capability {
  entity: 'network' | 'projects';
  label: string;
  count: number;
}

export interface ConstructionRecord {
  plan: ConstructionPlan;
  userName: string;
  capabilities: Capability[];
  surfaced: RuntimeStats;
  /** How recognition went when the record was made; older records lack it ("ok"). */
  recognition?: 'ok' | 'unavailable';
}

const countOf = (list: unknown) => (Array.isArray(list) ? list.length : 0);

/** The user's name trimmed, or "there" when there is none. */
export function greetingName(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  return trimmed === '' ? 'there' : trimmed;
}

export function planConstruction(view: RuntimeView, userName: string | undefined, surfaced: RuntimeStats): ConstructionRecord {
  const people = countOf(view.identities);
  const articles = countOf(view.articles);
  const rows: PlanRow[] = [];
  const skipped: string[] = [];
  for (const [entity, label, count] of [
    ['network', 'Network', people],
    ['projects', 'Projects', articles],
  ] as const) {
    if (count > 0) rows.push({ entity, label, count, detail: `${count} recognized → capability built` });
    else skipped.push(label);
  }
  rows.push({
    entity: 'briefing',
    label: 'Composing your briefing & team graph',
    count: surfaced.records,
    detail: `from ${surfaced.records} recognized facts — your real world`,
  });
  const note =
    skipped.length === 0
      ? 'Your workspace is grounded in what was just recognized.'
      : `No ${skipped.join(', ')} recognized yet → ${skipped.length === 1 ? 'that stays' : 'those stay'} dormant until they appear.`;
  return {
    plan: { rows, skipped, note },
    userName: greetingName(userName),
    capabilities: [
      { entity: 'network', label: 'Network', count: people },
      { entity: 'projects', label: 'Projects', count: articles },
    ],
    surfaced: { records: surfaced.records, byType: { ...surfaced.byType } },
  };
}

export interface GateThresholds {
  minTypes: number;
  minRecords: number;
  minElapsedMs: number;
}

/** Whether recognition found enough, and was watched long enough, to call the build full. */
export function constructionGateMet(surfaced: RuntimeStats, elapsedMs: number, gate: GateThresholds): boolean {
  return Object.keys(surfaced.byType).length > gate.minTypes && surfaced.records > gate.minRecords && elapsedMs > gate.minElapsedMs;
}
