#!/usr/bin/env node
// Times the sample mailbox in the real app's page: generating its 1,671 records and ingesting
// them (threads, participants, commitments, progress events) without the pauses between
// progress reports. Target: <= 150 ms. Prints the first (cold) run and the median of the rest.
//
//   scripts/with-session node bench/ingestion/bench_sample_ingestion.js [build dir] [--runs 20] [--settle-ms 2000]
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const runs = option('--runs', 20);
const settleMs = option('--settle-ms', 2000);
const buildDir = path.resolve(args.find((arg, index) => !arg.startsWith('--') && !args[index - 1]?.startsWith('--')) ?? path.join(here, '../../build/release'));
process.env.ORVEX_BUILD_DIR = buildDir;
const { launchDriven, sleep, waitFor } = await import('../../tests/e2e/lib/harness.js');

const TARGET_MS = 150;
const app = await launchDriven();
try {
  const { browser } = app;
  await waitFor(() => browser.execute(() => Boolean(window.__ORVEX_AUTOMATION__) && document.activeElement?.id === 'main'), {
    what: 'the first screen',
    ms: 30_000,
  });
  // The user connects a source some time after the first screen: start-up work is over by
  // then, but the code timed here has never run.
  await sleep(settleMs);
  const timings = [];
  for (let run = 0; run < runs; run++) {
    const timing = await browser.executeAsync((done) => {
      window.__ORVEX_AUTOMATION__.timeSampleIngestion().then(done, (error) => done({ failed: error.message }));
    });
    if (timing.failed || timing.records !== 1671 || timing.threadsRead !== 828) throw new Error(`unexpected run: ${JSON.stringify(timing)}`);
    timings.push(timing.ms);
  }
  const rest = timings.slice(1).sort((a, b) => a - b);
  const median = rest[Math.floor(rest.length / 2)] ?? timings[0];
  const verdict = (ms) => (ms <= TARGET_MS ? 'PASS' : 'MISS');
  console.log(`sample mailbox generated + ingested (${buildDir})`);
  console.log(`  first run        ${timings[0].toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(timings[0])}`);
  console.log(`  median of ${rest.length}     ${median.toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(median)}`);
  console.log(`  range            ${Math.min(...timings).toFixed(1)} – ${Math.max(...timings).toFixed(1)} ms`);
} finally {
  await app.end();
}
