// The front end as a page in a plain browser (the preview used while screens are built):
// served by Vite's development server, shown in Debian's Chromium through its chromedriver.
// Without the host it chooses the web platform: the welcome screen renders, and the
// construction's calls to the runtime fail with the preview's own text. Shares the e2e
// suite's WebdriverIO (tests/e2e/node_modules).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const here = path.dirname(new URL(import.meta.url).pathname);
const webDir = path.resolve(here, '../../web');
const fromE2e = createRequire(path.resolve(here, '../e2e/package.json'));
const { remote } = await import(fromE2e.resolve('webdriverio'));
const chromium = process.env.ORVEX_CHROMIUM ?? '/usr/bin/chromium';
const chromedriver = process.env.ORVEX_CHROMEDRIVER ?? '/usr/bin/chromedriver';
const PREVIEW_TEXT = 'knowledge layer unavailable in browser preview';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a child and waits until `port` on 127.0.0.1 accepts; answers { child, output }.
async function serve(command, args, options, port, what) {
  const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) break;
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => (socket.end(), resolve(true)));
      socket.on('error', () => resolve(false));
    });
    if (up) return { child, output: () => output };
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  child.kill('SIGKILL');
  throw new Error(`${what} did not listen on ${port}: ${output.slice(-2000)}`);
}

async function waitFor(probe, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what} not reached within ${ms} ms (last: ${JSON.stringify(last)})`);
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    return new Promise((resolve) => {
      const timer = setTimeout(() => (child.kill('SIGKILL'), resolve()), 5_000);
      child.on('exit', () => (clearTimeout(timer), resolve()));
    });
  }
}

describe('the browser preview in Chromium', () => {
  let vite;
  let driver;
  let browser;
  let origin;

  before(async () => {
    const vitePort = await freePort();
    origin = `http://127.0.0.1:${vitePort}`;
    vite = await serve(process.execPath, [path.join(webDir, 'node_modules/vite/bin/vite.js'), '--host', '127.0.0.1', '--port', String(vitePort), '--strictPort'],
      { cwd: webDir, env: { ...process.env, BROWSER: 'none' } }, vitePort, "Vite's development server");
    const driverPort = await freePort();
    driver = await serve(chromedriver, [`--port=${driverPort}`], {}, driverPort, 'chromedriver');
    browser = await remote({
      hostname: '127.0.0.1',
      port: driverPort,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'chrome',
        'wdio:enforceWebDriverClassic': true,
        'goog:chromeOptions': {
          binary: chromium,
          args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1200,820'],
        },
      },
    });
  });
  after(async () => {
    await browser?.deleteSession().catch(() => {});
    await stop(driver?.child);
    await stop(vite?.child);
  });

  test('renders the welcome screen on the web platform', { timeout: 120_000 }, async () => {
    await browser.url(`${origin}/`);
    const shown = await waitFor(() => browser.execute(() => location.pathname === '/welcome' && document.getElementById('main') && {
      heading: document.querySelector('#main h1, h1')?.textContent?.trim(),
      begin: document.querySelector('[data-action="begin"]')?.textContent?.trim(),
      // The host's bridge is what the native platform needs; the preview has none.
      bridge: typeof window.orvex,
    }), 'the welcome screen', 60_000);
    assert.equal(shown.begin, 'Begin');
    assert.ok(shown.heading, 'the welcome screen has its heading');
    assert.equal(shown.bridge, 'undefined');
  });

  test('construction fails with the preview text: there is no runtime to call', { timeout: 120_000 }, async () => {
    // Set-up recorded up to the sources, with the sample mailbox read (the preview keeps its
    // store in session storage, which the next page load of this tab reads).
    const stored = await browser.executeAsync((done) => {
      const store = window.__ORVEX_AUTOMATION__.store;
      const steps = ['welcome', 'register', 'identity', 'ai', 'sources'];
      Promise.all([
        ...steps.map((step) => store.set(['onboarding', 'progress', step], 'done')),
        store.set(['tenant', 'ingestion'], {
          source: 'divuride', threadsRead: 828, recognized: { network: 6, projects: 2, commitments: 362 },
          people: [], projects: [], commitments: { open: 360, broken: 2 },
        }),
      ]).then(() => done('stored'), (error) => done(`failed: ${error.message}`));
    });
    assert.equal(stored, 'stored');
    await browser.url(`${origin}/setup/build`);
    const failure = await waitFor(() => browser.execute(() => document.querySelector('[data-retry]') && {
      path: location.pathname,
      text: document.querySelector('[data-row-state="now"]')?.textContent ?? document.querySelector('#main')?.textContent,
    }), 'the build failing', 60_000);
    assert.equal(failure.path, '/setup/build');
    assert.match(failure.text, new RegExp(PREVIEW_TEXT));
  });
});
