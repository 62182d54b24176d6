#!/usr/bin/env node
// Times a capability list of 10,000 records in the real app's page: from the view arriving in
// the store to the first screen of cards painted (target <= 100 ms), then the frames of a
// scroll through the list (400 px a frame). Each run also times a list of 20 records the same
// way: the floor of rendering one screen of cards on this machine at this moment, so the
// ratio tells what the list's length costs whatever else the machine is doing. Prints the
// first (cold) run, the medians of the rest, the scroll's frame intervals beside those of the
// page doing nothing, and the CPU time the app's processes spent on a run.
//
//   scripts/with-session node bench/web/bench_cap_list.js [build dir] [--runs 10] [--count 10000] [--scroll-frames 25]
//     [--settle-ms 2000] [--keep-alive-ms 4000]
//
// With ORVEX_DEV_SERVER=1 a debug build shows the page from port 5173 (`npm run dev`, or
// `vite preview` of a production build).
import os from 'node:os';
import { cpuMs, tree } from './cpu_time.js';
import { openListPage, options, percentile, sorted } from './list_page.js';

const opts = options(process.argv.slice(2), { runs: 10, 'scroll-frames': 25, count: 10_000, 'settle-ms': 2000, 'keep-alive-ms': 4000 });
const { runs, count } = opts;
const scrollFrames = opts['scroll-frames'];
const TARGET_MS = 100;

const page = await openListPage({ buildDir: opts.buildDir, settleMs: opts['settle-ms'], keepAliveMs: opts['keep-alive-ms'] });
try {
  const app = tree(page.pid);
  const full = [];
  const floor = [];
  const idle = [];
  const cpu = [];
  // Each run is printed as it ends, so a run that fails leaves the ones before it.
  const show = (ms) => `${ms.toFixed(0).padStart(5)} ms`;
  for (let run = 0; run < runs; run++) {
    const before = cpuMs(app);
    full.push(await page.time(count, scrollFrames));
    cpu.push(cpuMs(app) - before);
    floor.push(await page.time(20, scrollFrames));
    idle.push(...(await page.idleFrames(scrollFrames || 25)));
    const [a, b] = [full.at(-1), floor.at(-1)];
    console.log(`  run ${run + 1}: ${count} records ${show(a.firstScreenMs)} (rendered in ${show(a.renderMs)}), 20 records ${show(b.firstScreenMs)}, app CPU ${show(cpu.at(-1))}`);
  }
  const rest = sorted(full.slice(1).map((r) => r.firstScreenMs));
  const median = rest.length ? percentile(rest, 50) : full[0].firstScreenMs;
  const floorMedian = percentile(sorted(floor.map((r) => r.firstScreenMs)), 50);
  const frames = sorted(full.flatMap((r) => r.frames));
  const idleSorted = sorted(idle);
  const verdict = (ms) => (ms <= TARGET_MS ? 'PASS' : 'MISS');
  const frameLine = (values) =>
    values.length === 0
      ? 'none measured'
      : `median ${percentile(values, 50).toFixed(1)} ms, p90 ${percentile(values, 90).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${values.at(-1).toFixed(1)} ms, over 50 ms: ${values.filter((f) => f > 50).length} of ${values.length}`;
  console.log(`capability list of ${count} records (${opts.buildDir}${process.env.ORVEX_DEV_SERVER === '1' ? ', page from port 5173' : ''})`);
  console.log(`  first screen, first run        ${full[0].firstScreenMs.toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(full[0].firstScreenMs)}`);
  console.log(`  first screen, median of ${rest.length}      ${median.toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(median)}`);
  console.log(`  20 records, median of ${floor.length}       ${floorMedian.toFixed(1)} ms   (ratio ${(median / floorMedian).toFixed(2)})`);
  console.log(`  cards in the document          ${full[0].rendered}`);
  console.log(`  scroll frames, 400 px each     ${frameLine(frames)}`);
  console.log(`  frames of the idle page        ${frameLine(idleSorted)}`);
  console.log(`  scrolled to record             ${full[0].reached} of ${count}`);
  console.log(`  app CPU per ${count}-record run  median ${percentile(sorted(cpu), 50)} ms (program and WebKit's processes)`);
  console.log(`  load average                   ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await page.end();
}
