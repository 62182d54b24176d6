// What the recognition ticker shows: a status line and rows keyed "status", "threads",
// "people" and "projects", updated from ingestion events. A new row takes the place of the
// row with the same key.

import type { IngestionEvent } from './ingest';

export type RowKey = 'status' | 'threads' | 'people' | 'projects';
/** Finished (from "connected" or "result"), failed, or still working. */
export type RowMark = 'done' | 'error' | 'working';

export interface TickerPart {
  text: string;
  bold?: boolean;
}

export interface TickerRow {
  key: RowKey;
  mark: RowMark;
  parts: TickerPart[];
  /** A live status dot before the text. */
  dot?: boolean;
  /** The text is an error, shown in the error colour. */
  error?: boolean;
}

export interface TickerState {
  status: string;
  rows: TickerRow[];
}

export const IDLE_STATUS = 'Idle — connect a source to begin.';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** Up to three names joined by " · ", then "+<rest>" for the others counted; "—" for nothing. */
export function summariseNames(names: readonly string[], count: number): string {
  const shown = names.slice(0, 3);
  const rest = count - shown.length;
  const parts = rest > 0 ? [...shown, `+${rest}`] : shown;
  return parts.length === 0 ? '—' : parts.join(' · ');
}

export function idleTicker(): TickerState {
  return { status: IDLE_STATUS, rows: [] };
}

function put(state: TickerState, row: TickerRow): void {
  const index = state.rows.findIndex((existing) => existing.key === row.key);
  if (index < 0) state.rows.push(row);
  else state.rows.splice(index, 1, row);
}

/** Applies one ingestion event to the ticker's state. */
export function applyTickerEvent(state: TickerState, event: IngestionEvent): void {
  switch (event.kind) {
    case 'connected':
      state.rows.splice(0);
      state.status = `LIVE · reading ${capitalised(event.source)}`;
      put(state, { key: 'status', mark: 'done', dot: true, parts: [{ text: ` ${event.source} connected · ` }, { text: 'read-only', bold: true }] });
      break;
    case 'progress':
      put(state, { key: 'threads', mark: 'working', parts: [{ text: 'reading threads… ' }, { text: String(event.threadsRead), bold: true }] });
      put(state, { key: 'people', mark: 'working', parts: [{ text: 'found people… ' }, { text: String(event.people) }] });
      put(state, { key: 'projects', mark: 'working', parts: [{ text: 'found projects… ' }, { text: String(event.projects) }] });
      break;
    case 'result': {
      const { result } = event;
      state.status = `Done · ${result.threadsRead} threads read`;
      put(state, { key: 'threads', mark: 'done', parts: [{ text: 'read ' }, { text: String(result.threadsRead), bold: true }, { text: ' threads' }] });
      put(state, {
        key: 'people',
        mark: 'done',
        parts: [{ text: 'found people… ' }, { text: summariseNames(result.people, result.recognized.network), bold: true }],
      });
      put(state, {
        key: 'projects',
        mark: 'done',
        parts: [{ text: 'found projects… ' }, { text: summariseNames(result.projects, result.recognized.projects), bold: true }],
      });
      break;
    }
    case 'error':
      state.status = 'Connection error';
      put(state, { key: 'status', mark: 'error', error: true, parts: [{ text: `⚠ ${event.error}`, bold: true }] });
      break;
  }
}
