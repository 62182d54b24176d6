// Opens the real app on the benchmark's capability list, past the set-up, and runs timings in
// the page. Shared by the list benchmark and the paint bisection.
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
export const LIST = 'bench_records';

export function options(args, defaults) {
  const value = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  const picked = {};
  for (const [name, fallback] of Object.entries(defaults)) {
    const given = value(`--${name}`);
    picked[name] = given === undefined ? fallback : typeof fallback === 'number' ? Number(given) : given;
  }
  const positional = args.find((arg, index) => !arg.startsWith('--') && !args[index - 1]?.startsWith('--'));
  picked.buildDir = path.resolve(positional ?? path.join(here, '../../build/release'));
  return picked;
}

export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
export const sorted = (values) => [...values].sort((a, b) => a - b);

/** Starts the app and opens the list screen. Answers { browser, pid, time, idleFrames, end }. */
export async function openListPage({ buildDir, settleMs = 2000, keepAliveMs = 4000, window: size = null }) {
  process.env.ORVEX_BUILD_DIR = buildDir;
  const { launchDriven, sleep, waitFor } = await import('../../tests/e2e/lib/harness.js');
  const app = await launchDriven();
  let keepAlive;
  const end = async () => {
    clearInterval(keepAlive);
    // A kept profile (ORVEX_E2E_KEEP=1) gets the app's last log lines before the app is ended.
    if (process.env.ORVEX_E2E_KEEP === '1') await sleep(3000);
    await app.end();
  };
  try {
    const { browser } = app;
    // A sanitizer build of the host used to end itself about ten seconds after the page's last
    // call over the bridge (README); a store read every 4 s keeps older builds measurable.
    if (keepAliveMs > 0) {
      keepAlive = setInterval(() => {
        browser.execute(() => void window.__ORVEX_AUTOMATION__?.store.get(['bench', 'keep-alive'])).catch(() => {});
      }, keepAliveMs);
    }
    // Resized only when it must be: a resized window under a bare X server loses the input focus.
    const current = size ? await browser.getWindowSize() : null;
    if (size && (current.width !== size.width || current.height !== size.height)) {
      await browser.setWindowSize(size.width, size.height).catch((error) => console.error(`window size: ${error.message}`));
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
    const time = async (records, scrollFrames) => {
      const timing = await inPage(`window.__benchResult = null;
        window.__ORVEX_AUTOMATION__.timeCapList(${records}, ${scrollFrames}).then(
          (result) => { window.__benchResult = result; },
          (error) => { window.__benchResult = { failed: error.message }; });`);
      if (timing.failed || !(timing.rendered > 0 && timing.rendered < 100)) throw new Error(`unexpected run: ${JSON.stringify(timing)}`);
      return timing;
    };
    const idleFrames = (frames) =>
      inPage(`window.__benchResult = null;
        const seen = [];
        let last = null;
        const next = (now) => {
          if (last !== null) seen.push(now - last);
          last = now;
          if (seen.length < ${frames}) requestAnimationFrame(next);
          else window.__benchResult = seen;
        };
        requestAnimationFrame(next);`);
    return { browser, pid: app.pid, time, idleFrames, end };
  } catch (error) {
    await end();
    throw error;
  }
}
