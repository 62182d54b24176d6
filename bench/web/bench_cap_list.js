#!/usr/bin/env node
// Times a capability list of 10,000 records in the real app's page: from the view arriving in
// the store to the first screen of cards painted (target <= 100 ms), then the frames of a
// scroll through the list (400 px a frame). Each run also times a list of 20 records the same
// way: the floor of rendering one screen of cards on this machine at this moment, so the
// ratio tells what the list's length costs whatever else the machine is doing. Prints the
// first (cold) run, the medians of the rest, and the scroll's frame intervals beside those
// of the page doing nothing.
//
//   scripts/with-session node bench/web/bench_cap_list.js [build dir] [--runs 10] [--count 10000] [--settle-ms 2000]
//     [--keep-alive-ms 4000]
//
// With ORVEX_DEV_SERVER=1 a debug build shows the page from port 5173 (`npm run dev`, or
// `vite preview` of a production build).
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const runs = option('--runs', 10);
const scrollFrames = option('--scroll-frames', 25);
const count = option('--count', 10_000);
const settleMs = option('--settle-ms', 2000);
const keepAliveMs = option('--keep-alive-ms', 4000);
const buildDir = path.resolve(args.find((arg, index) => !arg.startsWith('--') && !args[index - 1]?.startsWith('--')) ?? path.join(here, '../../build/release'));
process.env.ORVEX_BUILD_DIR = buildDir;
const { launchDriven, sleep, waitFor } = await import('../../tests/e2e/lib/harness.js');

const TARGET_MS = 100;
const LIST = 'bench_records';
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];

const app = await launchDriven();
let keepAlive;
try {
  const { browser } = app;
  // A sanitizer build of the host ends itself about ten seconds after the page's last call over
  // the bridge: JavaScriptCore then drops the host-side context that carried the calls, and its
  // release runs through libstdc++ code of ours whose vptr check fails on WebKit's objects
  // (README, "Known problem"). A store read every 4 s keeps that context alive; on any other
  // build it is one small bridge call. `--keep-alive-ms 0` leaves it out.
  if (keepAliveMs > 0) {
    keepAlive = setInterval(() => {
      browser.execute(() => void window.__ORVEX_AUTOMATION__?.store.get(['bench', 'keep-alive'])).catch(() => {});
    }, keepAliveMs);
  }
  await waitFor(() => browser.execute(() => Boolean(window.__ORVEX_AUTOMATION__) && document.activeElement?.id === 'main'), {
    what: 'the first screen',
    ms: 30_000,
  });
  // Past the set-up and signed in, as far as the route guard reads it: the progress in the
  // state store and account claims in the page's cache.
  await browser.executeAsync((done) => {
    const store = window.__ORVEX_AUTOMATION__.store;
    const steps = ['welcome', 'register', 'identity', 'ai', 'sources', 'build'];
    const now = Math.floor(Date.now() / 1000);
    localStorage.setItem('vx.claims.v1', JSON.stringify({
      claims: { sub: 'bench', email: 'bench@example.test', org: null, ent: {}, iss: 'bench', aud: 'bench', iat: now, exp: now + 3600 },
      cachedAt: Date.now(),
    }));
    Promise.all([...steps.map((step) => store.set(['onboarding', 'progress', step], 'done')), store.set(['onboarding', 'revealed'], true)])
      .then(() => done(), (error) => done(error.message));
  });
  await browser.execute((list) => location.assign(`/cap/${list}`), LIST);
  await waitFor(() => browser.execute(() => Boolean(document.querySelector('[data-cap-list]')) && Boolean(window.__ORVEX_AUTOMATION__)), {
    what: 'the list screen',
    ms: 30_000,
  });
  // The frame has read the runtime's view by then; the list's code has never run with cards.
  await sleep(settleMs);

  // Each timing runs in the page on its own; its result is read back when it is done (a
  // long scroll outlasts WebDriver's script timeout).
  const inPage = async (start) => {
    await browser.execute(start);
    return waitFor(() => browser.execute(() => window.__benchResult ?? null), { ms: 300_000, every: 250, what: 'a timing' });
  };
  const time = async (records) => {
    const timing = await inPage(`window.__benchResult = null;
      window.__ORVEX_AUTOMATION__.timeCapList(${records}, ${scrollFrames}).then(
        (result) => { window.__benchResult = result; },
        (error) => { window.__benchResult = { failed: error.message }; });`);
    if (timing.failed || !(timing.rendered > 0 && timing.rendered < 100)) throw new Error(`unexpected run: ${JSON.stringify(timing)}`);
    return timing;
  };
  const idleFrames = () =>
    inPage(`window.__benchResult = null;
      const seen = [];
      let last = null;
      const next = (now) => {
        if (last !== null) seen.push(now - last);
        last = now;
        if (seen.length < ${scrollFrames}) requestAnimationFrame(next);
        else window.__benchResult = seen;
      };
      requestAnimationFrame(next);`);

  const full = [];
  const floor = [];
  const idle = [];
  // Each run is printed as it ends, so a run that fails leaves the ones before it.
  const show = (ms) => `${ms.toFixed(0).padStart(5)} ms`;
  for (let run = 0; run < runs; run++) {
    full.push(await time(count));
    floor.push(await time(20));
    idle.push(...(await idleFrames()));
    const [a, b] = [full.at(-1), floor.at(-1)];
    console.log(`  run ${run + 1}: ${count} records ${show(a.firstScreenMs)} (rendered in ${show(a.renderMs)}), 20 records ${show(b.firstScreenMs)}`);
  }
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const rest = sorted(full.slice(1).map((r) => r.firstScreenMs));
  const median = rest.length ? percentile(rest, 50) : full[0].firstScreenMs;
  const floorMedian = percentile(sorted(floor.map((r) => r.firstScreenMs)), 50);
  const frames = sorted(full.flatMap((r) => r.frames));
  const idleSorted = sorted(idle);
  const verdict = (ms) => (ms <= TARGET_MS ? 'PASS' : 'MISS');
  const frameLine = (values) =>
    values.length === 0 ? 'none measured' : `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${values.at(-1).toFixed(1)} ms, over 50 ms: ${values.filter((f) => f > 50).length} of ${values.length}`;
  console.log(`capability list of ${count} records (${buildDir}${process.env.ORVEX_DEV_SERVER === '1' ? ', page from port 5173' : ''})`);
  console.log(`  first screen, first run        ${full[0].firstScreenMs.toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(full[0].firstScreenMs)}`);
  console.log(`  first screen, median of ${rest.length}      ${median.toFixed(1)} ms   target <= ${TARGET_MS} ms   ${verdict(median)}`);
  console.log(`  20 records, median of ${floor.length}       ${floorMedian.toFixed(1)} ms   (ratio ${(median / floorMedian).toFixed(2)})`);
  console.log(`  cards in the document          ${full[0].rendered}`);
  console.log(`  scroll frames, 400 px each     ${frameLine(frames)}`);
  console.log(`  frames of the idle page        ${frameLine(idleSorted)}`);
  console.log(`  scrolled to record             ${full[0].reached} of ${count}`);
} finally {
  clearInterval(keepAlive);
  // A kept profile (ORVEX_E2E_KEEP=1) gets the app's last log lines before the app is ended.
  if (process.env.ORVEX_E2E_KEEP === '1') await sleep(3000);
  await app.end();
}
