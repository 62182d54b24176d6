// Times a capability list in the real app's page, as the list benchmark measures it: from a
// view of `count` records arriving in the store to the first screen of cards painted, then
// the frames of a scroll through the list.

import { nextTick } from 'vue';
import { useRuntimeStore } from '../runtime/runtime_store';

export const BENCH_LIST = 'bench_records';

export interface CapListTiming {
  /** Data in the store → first screen of cards painted, in milliseconds. */
  firstScreenMs: number;
  /** Of which the page's own work: the store change rendered into the document. */
  renderMs: number;
  /** Cards in the document once painted (only those in view, and a few beyond). */
  rendered: number;
  /** Frame intervals while scrolling, in milliseconds. */
  frames: number[];
  /** How far the scroll got, in records (the last card rendered). */
  reached: number;
}

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

export function benchRecords(count: number): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, index) => ({
    record_ref: `record-${index}`,
    name: `Record ${index} ${'of the benchmark list '.repeat(index % 3)}`.trim(),
    summary: index % 4 === 0 ? `A longer summary for record ${index}, long enough to wrap onto a second line in a narrow window.` : `Summary ${index}`,
    org: `Org ${index % 97}`,
    city: `City ${index % 13}`,
    score: index,
    active: index % 2 === 0,
    _weight: index / count,
  }));
}

/** Run on the page at "/cap/bench_records" once the frame has settled. */
export async function timeCapList(count = 10_000, scrollFrames = 25, step = 400): Promise<CapListTiming> {
  const runtime = useRuntimeStore();
  const records = benchRecords(count);
  // Each run starts from an empty list at the top of the screen.
  const scroller = document.getElementById('main');
  if (scroller) scroller.scrollTop = 0;
  runtime.qzView = { ...(runtime.qzView ?? {}), [BENCH_LIST]: [] };
  await nextTick();
  await frame();
  await frame();
  const start = performance.now();
  runtime.qzView = { ...(runtime.qzView ?? {}), [BENCH_LIST]: records };
  await nextTick();
  const renderMs = performance.now() - start;
  // The first frame after the change lays the cards out; the next one has painted them.
  await frame();
  await frame();
  const firstScreenMs = performance.now() - start;
  const rendered = document.querySelectorAll('[data-cap-card]').length;

  const frames: number[] = [];
  let last = await frame();
  for (let i = 0; i < scrollFrames && scroller; i++) {
    scroller.scrollTop += step;
    const now = await frame();
    frames.push(now - last);
    last = now;
  }
  const indexes = [...document.querySelectorAll<HTMLElement>('[data-index]')].map((row) => Number(row.dataset.index));
  return { firstScreenMs, renderMs, rendered, frames, reached: Math.max(-1, ...indexes) };
}
