// The first four set-up steps in the real app, demo build (every outside service is
// orvex-devcloud on 127.0.0.1:8787): welcome, sign-in through the browser stand-in, the
// identity form and its run-book, a refused AI key and then a working one, with the runtime
// restarted on it; a working key the runtime cannot take; the settings panel.
// Set ORVEX_E2E_SHOTS to a folder to also save screenshots at 940 × 600 and 1200 × 820.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { childrenOf, invokeInPage, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, readBrowserLog, screenshots, smallestWindow, startDevcloud } from './lib/standins.js';
import { storeCall } from './lib/page.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const demo = process.env.ORVEX_DEPLOYMENT === 'demo';
const shotsDir = process.env.ORVEX_E2E_SHOTS;
// WebKit's snapshot crashes the web process when compositing is off (as scripts/with-session
// sets it); screenshots are taken with it on.
const shotEnv = shotsDir ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {};
const DEMO_PORT = 8787;
const EMAIL = 'ada@example.test';
const skip = !demo ? 'runs in the demo build only (ORVEX_DEPLOYMENT=demo)' : !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set';

function pageState(browser) {
  return browser.execute(() => ({
    path: location.pathname,
    // The hook is there once the app is mounted; #main once the route's screen is.
    hook: Boolean(window.__ORVEX_AUTOMATION__) && document.getElementById('main') !== null,
    heading: document.querySelector('#main h1')?.textContent?.trim() ?? null,
    focused: document.activeElement?.id || document.activeElement?.getAttribute('data-action') || document.activeElement?.tagName || null,
  }));
}

async function landedOn(browser, pathname) {
  return waitFor(async () => {
    const state = await pageState(browser);
    return state.path === pathname && state.hook ? state : null;
  }, { what: `the page on ${pathname}` });
}

// The keychain is the session's, shared with the tests that run after this one: leave it as
// it was found.
async function forgetSecrets(app) {
  if (!app) return;
  for (const name of ['ai', 'ai_probe', 'session']) {
    await invokeInPage(app.browser, 'secret_delete', { name }).catch(() => {});
  }
}

function runtimeProcess(appPid) {
  return childrenOf(appPid).find((child) => child.name === 'qz-runtime') ?? null;
}

function environOf(pid) {
  return Object.fromEntries(
    fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).map((entry) => {
      const at = entry.indexOf('=');
      return [entry.slice(0, at), entry.slice(at + 1)];
    }),
  );
}

async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 15_000 });
  await element.click();
}

describe('the first set-up steps in the demo build', { skip }, () => {
  let scratch;
  let cloud;
  let app;
  let browserLog;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-onboarding-'));
    browserLog = path.join(scratch, 'browser.jsonl');
    cloud = await startDevcloud({
      binary: devcloudBinary,
      stateDir: path.join(scratch, 'devcloud'),
      port: DEMO_PORT,
      args: ['--email', EMAIL, '--name', 'Ada Lovelace'],
    });
    app = await launchDriven({
      env: { ...cloud.settings, ...shotEnv, ORVEX_E2E_BROWSER_LOG: browserLog },
      prepare: installBrowserStandin,
    });
  });
  after(async () => {
    // The stand-in goes whatever else fails: the next suite needs its port.
    try {
      await forgetSecrets(app);
      await app?.end();
    } finally {
      await cloud?.stop();
      if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    }
  });

  test('welcome, sign-in, identity, a refused key, a working key and the runtime on it', async () => {
    const { browser } = app;
    assert.match(app.profile.readLog(), /demo build: .*local stand-ins/);
    // Driven at the smallest window: what must be seen is scrolled into view there.
    await smallestWindow(browser);

    await landedOn(browser, '/welcome');
    await screenshots(browser, shotsDir, 'welcome');
    await click(browser, '[data-action="begin"]');

    // The account step: the card opens the account page in the browser stand-in, which
    // approves and comes back to the app; the card then shows the verified account.
    await landedOn(browser, '/register');
    await screenshots(browser, shotsDir, 'register');
    await click(browser, '[data-action="signin"]');
    const signedIn = await waitFor(
      () => browser.execute(() => {
        const card = document.querySelector('[data-phase]');
        return card?.dataset.phase === 'signed-in' && {
          email: card.querySelector('[data-account-email]')?.textContent,
          focused: document.activeElement?.textContent,
        };
      }),
      { what: 'the signed-in card', ms: 30_000 },
    ).catch((error) => {
      const alert = readBrowserLog(browserLog).map((hop) => `${hop.status} ${hop.url}`).join('\n');
      throw new Error(`${error.message}\nbrowser hops:\n${alert}`);
    });
    assert.deepEqual(signedIn, { email: EMAIL, focused: "You're signed in" });
    await screenshots(browser, shotsDir, 'register-signed-in');
    await click(browser, '[data-action="continue"]');

    // Identity: the name comes from the account; Continue writes the run-book.
    await landedOn(browser, '/setup/identity');
    assert.deepEqual(await storeCall(browser, 'get', ['onboarding', 'step', 'register']), { value: { email: EMAIL } });
    await waitFor(() => browser.execute(() => document.querySelector('[name="user_name"]')?.value === 'Ada Lovelace'), {
      what: 'the name from the account',
    });
    await (await browser.$('[name="user_role"]')).setValue('Director, Engineering');
    await screenshots(browser, shotsDir, 'identity');
    await click(browser, '[data-action="continue"]');

    await landedOn(browser, '/setup/ai');
    const runbook = await storeCall(browser, 'get', ['tenant', 'runbook']);
    assert.match(runbook.value, /account: "ada@example\.test"/);
    assert.match(runbook.value, /  name: "Ada Lovelace"\n  role: "Director, Engineering"/);
    assert.match(runbook.value, /needs_me_rules:\n  - broken_commitment\n  - blocked_project\n  - one_on_one_prep\n```/);
    await screenshots(browser, shotsDir, 'ai');

    // The key page link goes to the default browser.
    await click(browser, 'a[data-ext]');
    await waitFor(() => readBrowserLog(browserLog).some((hop) => hop.url === `https://127.0.0.1:${DEMO_PORT}/keys#minimax`), {
      what: 'the key page in the browser',
    });

    // A refused key: the alert says so and has the focus; nothing is stored.
    await (await browser.$('[name="ai_minimax_api_key"]')).setValue('not-a-demo-key');
    await click(browser, '[data-action="validate"]');
    const refused = await waitFor(
      () => browser.execute(() => {
        const status = document.querySelector('[data-ai-status]');
        const footer = document.querySelector('.step-footer').getBoundingClientRect();
        return status?.getAttribute('role') === 'alert' && {
          text: status.textContent,
          focused: document.activeElement === status,
          inView: status.getBoundingClientRect().top >= 0 && status.getBoundingClientRect().bottom <= footer.top,
        };
      }),
      { what: 'the refused key', ms: 20_000 },
    );
    assert.deepEqual(refused, { text: 'Invalid API key', focused: true, inView: true });
    assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), { value: { configured: false } });
    await screenshots(browser, shotsDir, 'ai-invalid');

    // A working key: stored, the runtime restarted with it, the step done.
    const before = await waitFor(() => runtimeProcess(app.pid), { what: 'the keyless runtime', ms: 60_000 });
    assert.equal(environOf(before.pid).MINIMAX_API_KEY, undefined);
    await (await browser.$('[name="ai_minimax_api_key"]')).setValue('demo-key');
    await click(browser, '[data-action="validate"]');
    await landedOn(browser, '/setup/sources');
    assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), {
      value: { configured: true, meta: { provider: 'minimax' } },
    });
    assert.deepEqual(await storeCall(browser, 'get', ['onboarding', 'step', 'ai']), { value: { ai_provider: 'minimax', ai_validated: true } });
    const restarted = await waitFor(() => {
      const now = runtimeProcess(app.pid);
      return now && now.pid !== before.pid ? now : null;
    }, { what: 'the runtime restarted' });
    assert.equal(environOf(restarted.pid).MINIMAX_API_KEY, 'demo-key');
    const baseUrl = await invokeInPage(browser, 'runtime_base_url', {});
    assert.match(baseUrl.value, /^http:\/\/127\.0\.0\.1:\d+$/);
    // The key never reached the log.
    assert.doesNotMatch(app.profile.readLog(), /demo-key|not-a-demo-key/);
  });

  test('the stand-alone sign-in card and the settings panel', async () => {
    const { browser } = app;
    await browser.execute(() => location.assign('/login'));
    await landedOn(browser, '/login');
    assert.equal(await browser.execute(() => document.querySelector('[data-phase]')?.dataset.phase), 'entry');
    await screenshots(browser, shotsDir, 'login');

    // The settings are behind the reveal; mark it, as the last set-up step will.
    assert.deepEqual(await storeCall(browser, 'set', ['onboarding', 'revealed'], true), { value: null });
    await browser.execute(() => location.assign('/settings'));
    await landedOn(browser, '/settings');
    const line = await waitFor(() => browser.execute(() => {
      const text = document.querySelector('[data-ai-status-line]')?.textContent ?? '';
      return text.startsWith('Configured') ? text : null;
    }), { what: 'the configured status line' });
    assert.match(line, /^Configured — MiniMax\. /);
    await screenshots(browser, shotsDir, 'settings-ai');
    await click(browser, '[data-action="disconnect"]');
    await waitFor(() => browser.execute(() => document.activeElement?.textContent === 'Keep connected'), { what: 'the confirmation' });
    await screenshots(browser, shotsDir, 'settings-ai-disconnect');
    await click(browser, '[data-action="keep"]');
    assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), {
      value: { configured: true, meta: { provider: 'minimax' } },
    });
  });
});

describe('a working key the runtime cannot take, in the demo build', { skip }, () => {
  let scratch;
  let cloud;
  let app;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-onboarding-'));
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), port: DEMO_PORT });
    // No runtime program: the restart after the key is stored fails.
    app = await launchDriven({ env: { ...cloud.settings, ...shotEnv, QZ_RUNTIME_BIN: path.join(scratch, 'no-such-runtime') } });
  });
  after(async () => {
    // The stand-in goes whatever else fails: the next suite needs its port.
    try {
      await forgetSecrets(app);
      await app?.end();
    } finally {
      await cloud?.stop();
      if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    }
  });

  test('the step is recorded, the warning is shown and announced, and "Continue" goes on', async () => {
    const { browser } = app;
    await landedOn(browser, '/welcome');
    for (const step of ['welcome', 'register', 'identity']) {
      assert.deepEqual(await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done'), { value: null });
    }
    await browser.execute(() => location.assign('/setup/ai'));
    await landedOn(browser, '/setup/ai');
    // At the smallest window the warning is below the fold; it must be scrolled into view.
    await smallestWindow(browser);
    await (await browser.$('[name="ai_minimax_api_key"]')).setValue('demo-key');
    await click(browser, '[data-action="validate"]');
    const warning = "Connected, but the knowledge layer couldn't start right now — it will use your key on next launch.";
    const shown = await waitFor(() => browser.execute(() => {
      const continueButton = document.querySelector('[data-action="continue"]');
      // The announcer puts its text in on the next frame.
      const announced = document.querySelector('[data-live="assertive"]')?.textContent;
      return continueButton && announced && {
        status: document.querySelector('[data-ai-status]')?.textContent,
        announced: document.querySelector('[data-live="assertive"]')?.textContent,
        focused: document.activeElement === continueButton,
      };
    }), { what: 'the restart warning', ms: 60_000 });
    assert.deepEqual(shown, { status: warning, announced: warning, focused: true });
    const inView = await browser.execute(() => {
      const status = document.querySelector('[data-ai-status]').getBoundingClientRect();
      const footer = document.querySelector('.step-footer').getBoundingClientRect();
      return status.top >= 0 && status.bottom <= footer.top;
    });
    assert.equal(inView, true, 'the warning is in view above the action footer');
    assert.deepEqual(await storeCall(browser, 'get', ['onboarding', 'progress', 'ai']), { value: 'done' });
    await screenshots(browser, shotsDir, 'ai-restart-warning');
    await click(browser, '[data-action="continue"]');
    await landedOn(browser, '/setup/sources');
  });
});
