// The last set-up steps in the real app, against the real qz-runtime: signed in through the
// account-service stand-in, the sources screen reads the sample mailbox with the ticker
// counting up to "Done · 828 threads read" (and, in the demo build, Gmail through the
// stand-in's Gmail API); construction hands messages to the runtime, watches recognition and
// shows the plan; the reveal opens the workspace.
// The demo build's Gmail origin is https://127.0.0.1:8787, so there the stand-in must get that
// port. Set ORVEX_E2E_SHOTS to a folder to save screenshots at 940 × 600 and 1200 × 820.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshProfile, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, screenshots, startDevcloud } from './lib/standins.js';
import { storeCall, signInByCommand, readSource, watchTicker } from './lib/page.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const demo = process.env.ORVEX_DEPLOYMENT === 'demo';
const shotsDir = process.env.ORVEX_E2E_SHOTS;
const shotEnv = shotsDir ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {};
const EMAIL = 'demo@devcloud.test';

async function landedOn(browser, pathname) {
  return waitFor(
    () => browser.execute((want) => location.pathname === want && document.activeElement?.id === 'main' && Boolean(window.__ORVEX_AUTOMATION__), pathname),
    { what: `the page settled on ${pathname}` },
  );
}

const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const click = (browser, selector) => browser.execute((s) => document.querySelector(s)?.click(), selector);




describe('the last set-up steps in the real app', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let scratch;
  let cloud;
  let profile;
  let app;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-setup-'));
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), port: demo ? 8787 : 0, args: ['--email', EMAIL] });
    profile = freshProfile();
    installBrowserStandin(profile);
    app = await launchDriven({
      env: { ...profile.env, ...cloud.settings, ...shotEnv, ORVEX_E2E_BROWSER_LOG: path.join(scratch, 'browser.jsonl') },
    });
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    profile?.remove();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('sources, construction and the reveal', { timeout: 400_000 }, async () => {
    const { browser } = app;
    await landedOn(browser, '/welcome');

    // Signed in (Gmail needs the session; the workspace needs the claims).
    const signedIn = await signInByCommand(browser);
    assert.equal(signedIn.failed, undefined);
    assert.equal(signedIn.claims?.email, EMAIL);

    // The first four steps are another screen's business: recorded as done.
    for (const step of ['welcome', 'register', 'identity', 'ai']) {
      assert.deepEqual(await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done'), { value: null });
    }
    await browser.execute(() => location.assign('/setup/sources'));
    await landedOn(browser, '/setup/sources');
    assert.equal(await text(browser, '#main h1'), 'Connect a source');
    assert.equal(await text(browser, '[data-ticker-status]'), 'Idle — connect a source to begin.');

    if (demo) {
      const gmail = await readSource(browser, 'gmail');
      assert.deepEqual(gmail, { status: 'Done · 5 threads read', card: 'connected', error: null });
      const stored = await storeCall(browser, 'get', ['tenant', 'ingestion']);
      assert.deepEqual(stored.value?.people, ['Billing', 'Demo', 'Hannah Ortiz', 'Jonas Weber', 'Marta Kowalczyk', 'Ops Team', 'Priya Nair']);
      assert.deepEqual(stored.value?.projects, ['Cobaltworks', 'Harbourline', 'Seawayfreight']);
      assert.equal(await text(browser, '[data-row="people"] .row-text'), 'found people… Billing · Demo · Hannah Ortiz · +4');
    }

    await watchTicker(browser);
    const sample = await readSource(browser, 'divuride');
    assert.deepEqual(sample, { status: 'Done · 828 threads read', card: 'connected', error: null });
    const seen = await browser.execute(() => window.__tickerSeen);
    const counts = seen.filter((row) => row.startsWith('reading threads… ')).map((row) => Number(row.slice(17)));
    assert.ok(counts.length >= 10, `the ticker counted up in steps: ${JSON.stringify(seen)}`);
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b));
    assert.equal(seen.at(-1), 'read 828 threads');
    assert.equal(await text(browser, '[data-row="projects"] .row-text'), 'found projects… Larkspur · Northgate-mutual');
    await screenshots(browser, shotsDir, 'sources');

    await click(browser, '[data-continue]');
    await landedOn(browser, '/setup/build');
    assert.equal(await text(browser, '#main h1'), 'Mapping your attention space');
    // The runtime is watched for at least a minute; the screen shows it working meanwhile.
    const recognizing = await waitFor(async () => {
      const line = await text(browser, '[data-live-line]');
      const failure = await text(browser, '[data-retry]');
      return line?.startsWith('Recognizing… ') || failure ? { line, failure } : null;
    }, { what: 'recognition under way', ms: 60_000 });
    assert.equal(recognizing.failure, null, `the build failed: ${await text(browser, '[data-row-state="now"]')}`);
    assert.match(recognizing.line, /^Recognizing… \d+ facts across \d+ types$/);
    if (shotsDir) {
      // A picture once the runtime has surfaced something, if it does within a while.
      await waitFor(async () => /^Recognizing… [1-9]/.test((await text(browser, '[data-live-line]')) ?? ''), { ms: 30_000, what: 'facts' }).catch(() => {});
      await screenshots(browser, shotsDir, 'build-recognizing');
    }

    const built = await waitFor(async () => {
      const state = await browser.execute(() => ({
        caption: document.querySelector('[data-caption]')?.textContent?.trim(),
        note: document.querySelector('[data-plan-note]')?.textContent?.trim() ?? null,
        value: document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow'),
        retry: Boolean(document.querySelector('[data-retry]')),
        continueEnabled: document.querySelector('[data-continue]')?.disabled === false,
      }));
      return state.value === '100' || state.retry ? state : null;
    }, { what: 'construction finished', ms: 200_000, every: 1_000 });
    assert.equal(built.retry, false);
    assert.match(built.caption, /^(\d) of \1 capabilit(y|ies) built$/);
    assert.ok(built.note, 'the plan note is shown');
    assert.equal(built.continueEnabled, true);
    const record = (await storeCall(browser, 'get', ['tenant', 'construction'])).value;
    assert.ok(record?.surfaced?.records > 0, `the runtime surfaced records: ${JSON.stringify(record?.surfaced)}`);
    assert.equal(record.plan.rows.at(-1).entity, 'briefing');
    await screenshots(browser, shotsDir, 'build');

    await click(browser, '[data-continue]');
    await landedOn(browser, '/setup/ready');
    assert.equal(await text(browser, '#main h1'), 'Your workspace is ready, there.');
    const chips = await browser.execute(() => [...document.querySelectorAll('[data-chip]')].map((chip) => chip.textContent.trim()));
    assert.deepEqual(chips, record.capabilities.map((capability) => `${capability.label} · ${capability.count}`));
    await screenshots(browser, shotsDir, 'reveal');

    await click(browser, '[data-reveal]');
    await landedOn(browser, '/');
    assert.deepEqual(await storeCall(browser, 'get', ['onboarding', 'revealed']), { value: true });
  });
});
