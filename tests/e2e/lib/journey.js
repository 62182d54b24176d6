// The whole user journey in the real demo build, as a list of steps that both the journey
// test (journey.test.js) and the headless `make run` (journey_demo.js) walk: set-up from
// a fresh profile to the reveal, the workspace, a restart, a hidden start and the quit.
// Every step checks what the screen shows; every screen it visits is audited with
// axe-core and walked with Tab, and, when `shotsDir` is set, photographed at 940 × 600 and
// 1200 × 820.
//
// The outside services are orvex-devcloud on 127.0.0.1:8787 (the demo build's fixed
// address) and the browser stand-in, which follows the sign-in redirects.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { axeAudit, describeBlocking, keyboardWalk } from './a11y.js';
import {
  APP_ID,
  APP_OBJECT,
  childrenOf,
  endProcess,
  freshProfile,
  gdbusCall,
  invokeInPage,
  isAlive,
  keychainHolds,
  launchDriven,
  launchPlain,
  PRODUCT_APP_ID,
  startFakeWatcher,
  waitFor,
  withTimeout,
  xWindow,
} from './harness.js';
import { installBrowserStandin, readBrowserLog, screenshots as takeScreenshots, SMALLEST_WINDOW, startDevcloud } from './standins.js';
import { storeCall, readSource, watchTicker } from './page.js';

export const DEMO_PORT = 8787;
export const EMAIL = 'ada@example.test';
const ACCOUNT_NAME = 'Ada Lovelace';
const TYPED_NAME = 'Ada King';

// The workspace steps (navigation, projects, review, capability screens, the account panel).
// ORVEX_WORKSPACE_SCREENS=0 leaves them out, for a build without those screens.
const WORKSPACE_SCREENS_BUILT = true;
export const WORKSPACE_SCREENS = process.env.ORVEX_WORKSPACE_SCREENS
  ? process.env.ORVEX_WORKSPACE_SCREENS === '1'
  : WORKSPACE_SCREENS_BUILT;

// Accessibility findings reported to a screen's owner and shown as "known, still open" until
// fixed: [screen name or '*', axe rule or 'focus-indicator', target selector or control].
// Anything else fails the screen.
const KNOWN_FINDINGS = [];

function isKnown(screenName, rule, target) {
  return KNOWN_FINDINGS.some(([s, r, t]) => (s === '*' || s === screenName) && r === rule && t === target);
}

// ---- page helpers -------------------------------------------------------------------

function pageState(browser) {
  return browser.execute(() => ({
    path: location.pathname,
    hook: Boolean(window.__ORVEX_AUTOMATION__) && document.getElementById('main') !== null,
    heading: document.querySelector('#main h1, main h1, h1')?.textContent?.trim() ?? null,
  }));
}

async function landedOn(browser, pathname, ms = 15_000) {
  return waitFor(async () => {
    const state = await pageState(browser);
    return state.path === pathname && state.hook ? state : null;
  }, { what: `the page on ${pathname}`, ms });
}

const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const texts = (browser, selector) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 15_000 });
  await element.click();
}

// Whether the element is inside the window's viewport and drawn (what a user can see).
function onScreen(browser, selector) {
  return browser.execute((s) => {
    const el = document.querySelector(s);
    if (!el) return false;
    el.scrollIntoView({ block: 'nearest' });
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && box.bottom > 0 && box.top < innerHeight && style.visibility !== 'hidden' && Number(style.opacity) > 0;
  }, selector);
}

function runtimeOf(appPid) {
  return childrenOf(appPid).find((child) => child.name === 'qz-runtime') ?? null;
}

// Every process below `pid`, however deep.
function descendantsOf(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of childrenOf(queue.shift())) {
      found.push(child);
      queue.push(child.pid);
    }
  }
  return found;
}

function environOf(pid) {
  return Object.fromEntries(
    fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).map((entry) => {
      const at = entry.indexOf('=');
      return [entry.slice(0, at), entry.slice(at + 1)];
    }),
  );
}

async function clickStatusMenu(service, label) {
  const layout = await gdbusCall(service, '/StatusNotifierMenu', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const match = layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`));
  assert.ok(match, `menu item "${label}" in ${layout}`);
  await gdbusCall(service, '/StatusNotifierMenu', 'com.canonical.dbusmenu.Event', match[1], 'clicked', '<int32 0>', '0');
}

// ---- the journey --------------------------------------------------------------------

// `say(line)` receives a line for every check worth telling a watching person.
export function createJourney({ devcloudBinary, shotsDir = null, say = () => {} }) {
  const state = { scratch: null, cloud: null, watcher: null, profile: null, app: null, plain: null, browserLog: null, dismissed: null };
  const screenshots = [];
  const audits = [];
  let shotNumber = 0;

  // The app's environment: the stand-ins' two settings, and compositing on when pictures
  // are taken (WebKit's snapshot needs it; scripts/with-session turns it off).
  const appEnv = () => ({
    ...state.cloud.settings,
    ORVEX_E2E_BROWSER_LOG: state.browserLog,
    ...(shotsDir ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {}),
  });

  async function photograph(browser, name) {
    if (!shotsDir) return;
    shotNumber += 1;
    screenshots.push(...(await takeScreenshots(browser, shotsDir, `${String(shotNumber).padStart(2, '0')}-${name}`)));
  }

  // The checks every visited screen gets: axe-core (serious and critical violations fail),
  // the Tab walk (every control reached, in order, with a visible focus), a picture.
  // Findings listed in KNOWN_FINDINGS are printed as such and do not fail.
  async function screen(name, { keyboard = true } = {}) {
    const { browser } = state.app;
    const audit = await axeAudit(browser);
    const c = audit.counts;
    say(`  axe ${name}: ${c.critical} critical, ${c.serious} serious, ${c.moderate} moderate, ${c.minor} minor`);
    // The walk scrolls to every control; the picture shows the screen as it was before it.
    await browser.execute(() => {
      window.__e2eScroll = [...document.querySelectorAll('*')].filter((el) => el.scrollTop > 0).map((el) => [el, el.scrollTop]);
    });
    const walk = keyboard ? await keyboardWalk(browser, { raise: bringForward }) : null;
    if (walk) say(`  keyboard ${name}: Tab reached ${walk.expected.length - walk.missed.length} of ${walk.expected.length} controls`);
    const blocking = [];
    for (const v of audit.blocking) {
      const targets = v.targets.filter((target) => !isKnown(name, v.id, target));
      for (const target of v.targets.filter((t) => !targets.includes(t))) say(`  known, still open: ${v.impact} ${v.id} on ${target}`);
      if (targets.length) blocking.push({ ...v, targets });
    }
    const unringed = (walk?.unringed ?? []).filter((control) => !isKnown(name, 'focus-indicator', control));
    for (const control of (walk?.unringed ?? []).filter((c) => !unringed.includes(c))) say(`  known, still open: no focus indicator on ${control}`);
    audits.push({ name, counts: c, blocking, walk });
    // Back to where a user would look: the screen's main area, scrolled as it was.
    // (Tab selects a read-only field's text; WebKit would scroll a selection back into view.)
    await browser.execute(() => {
      for (const field of document.querySelectorAll('input, textarea')) {
        try {
          if (field.selectionStart !== field.selectionEnd) field.setSelectionRange(0, 0);
        } catch {
          // a field without a text selection
        }
      }
      window.getSelection()?.removeAllRanges();
      // A screen area that is a Tab stop of its own would show its ring after the walk; the
      // picture is of the screen as a pointer user sees it.
      const main = document.getElementById('main');
      if (main && main.tabIndex < 0) main.focus({ preventScroll: true });
      else document.activeElement?.blur?.();
      for (const el of document.querySelectorAll('*')) if (el.scrollTop > 0) el.scrollTop = 0;
      for (const [el, top] of window.__e2eScroll ?? []) el.scrollTop = top;
    });
    await photograph(browser, name);
    assert.deepEqual(blocking, [], `${name}: serious or critical accessibility violations:\n${describeBlocking(blocking)}`);
    if (walk) {
      assert.deepEqual(walk.missed, [], `${name}: controls Tab never reached (reached: ${walk.reached.join(' → ')})`);
      assert.deepEqual(walk.outOfOrder, [], `${name}: Tab left document order (reached: ${walk.reached.join(' → ')})`);
      assert.deepEqual(unringed, [], `${name}: controls that show no focus indicator`);
    }
  }

  // Brings the window forward, as launching the app again does (its activation).
  function bringForward() {
    return gdbusCall(APP_ID, APP_OBJECT, 'org.gtk.Application.Activate', '{}');
  }

  async function launchApp(args = []) {
    state.app = await launchDriven({ profile: state.profile, args, env: appEnv() });
    await state.app.browser.setWindowSize(...SMALLEST_WINDOW);
    return state.app;
  }

  async function endApp() {
    if (!state.app) return;
    await state.app.end();
    state.app = null;
  }

  async function start() {
    state.scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-journey-'));
    state.browserLog = path.join(state.scratch, 'browser.jsonl');
    state.cloud = await startDevcloud({
      binary: devcloudBinary,
      stateDir: path.join(state.scratch, 'devcloud'),
      port: DEMO_PORT,
      args: ['--email', EMAIL, '--name', ACCOUNT_NAME],
    });
    // A tray for the status icon, as a desktop has (the hidden start needs one).
    state.watcher = await startFakeWatcher();
    state.profile = freshProfile();
    installBrowserStandin(state.profile);
  }

  async function stop() {
    // The keychain is the session's: leave it as it was found.
    if (state.app) {
      for (const name of ['ai', 'ai_probe', 'session']) await invokeInPage(state.app.browser, 'secret_delete', { name }).catch(() => {});
    }
    await endApp();
    await state.plain?.end();
    await state.watcher?.stop();
    await state.cloud?.stop();
    // WebKit's helpers may still be writing their caches for a moment after the app ended.
    await waitFor(() => {
      try {
        state.profile?.remove();
        return true;
      } catch {
        return false;
      }
    }, { what: 'the profile removed', ms: 10_000 }).catch(() => {});
    if (state.scratch) fs.rmSync(state.scratch, { recursive: true, force: true });
  }

  const steps = [
    {
      title: 'a fresh profile lands on "/welcome"',
      async run() {
        const { browser } = await launchApp();
        if (process.env.ORVEX_DEPLOYMENT === 'demo') assert.match(state.app.profile.readLog(), /demo build: .*local stand-ins/);
        await landedOn(browser, '/welcome');
        assert.equal(await text(browser, '[data-action="begin"]'), 'Begin');
        assert.ok(await onScreen(browser, '[data-action="begin"]'), '"Begin" is on screen');
        await screen('welcome');
      },
    },
    {
      title: '"Begin" opens the account step',
      async run() {
        const { browser } = state.app;
        await click(browser, '[data-action="begin"]');
        const page = await landedOn(browser, '/register');
        assert.equal(page.heading, 'Create your account');
        assert.equal(await browser.execute(() => document.querySelector('[data-phase]')?.dataset.phase), 'entry');
        await screen('register');
      },
    },
    {
      title: 'sign-in through the stand-in',
      async run() {
        const { browser } = state.app;
        await click(browser, '[data-action="signin"]');
        const signedIn = await waitFor(
          () => browser.execute(() => {
            const card = document.querySelector('[data-phase]');
            return card?.dataset.phase === 'signed-in' && {
              title: [...card.querySelectorAll('h1, h2, p')].map((e) => e.textContent.trim()).find((t) => t === "You're signed in") ?? null,
              email: card.querySelector('[data-account-email]')?.textContent,
              button: card.querySelector('[data-action="continue"]')?.textContent?.trim(),
            };
          }),
          { what: 'the signed-in card', ms: 30_000 },
        ).catch((error) => {
          const hops = readBrowserLog(state.browserLog).map((hop) => `${hop.status} ${hop.url}`).join('\n');
          throw new Error(`${error.message}\nbrowser hops:\n${hops}`);
        });
        assert.deepEqual(signedIn, { title: "You're signed in", email: EMAIL, button: 'Continue to Orvex' });
        assert.ok(await onScreen(browser, '[data-account-email]'), 'the account is on screen');
        say(`  signed in as ${EMAIL} through the stand-in's page`);
        await screen('register-signed-in');
        await click(browser, '[data-action="continue"]');
        await landedOn(browser, '/setup/identity');
      },
    },
    {
      title: 'identity: a typed name and two rules changed',
      async run() {
        const { browser } = state.app;
        // The name comes from the account; the user types another.
        await waitFor(() => browser.execute((n) => document.querySelector('[name="user_name"]')?.value === n, ACCOUNT_NAME), {
          what: 'the name from the account',
        });
        const name = await browser.$('[name="user_name"]');
        await name.clearValue();
        await name.setValue(TYPED_NAME);
        await (await browser.$('[name="user_role"]')).setValue('Director, Engineering');
        // One rule off, one on: clicked on their chips, as a user would.
        for (const field of ['needs_one_on_one_prep', 'needs_decision_needed']) {
          await browser.execute((f) => document.querySelector(`[name="${f}"]`).closest('label').scrollIntoView({ block: 'center' }), field);
          await (await browser.$(`[name="${field}"]`)).parentElement().click();
        }
        const checked = await browser.execute(() =>
          Object.fromEntries([...document.querySelectorAll('input[type="checkbox"][name^="needs_"]')].map((box) => [box.name, box.checked])),
        );
        assert.deepEqual(checked, {
          needs_broken_commitment: true,
          needs_blocked_project: true,
          needs_one_on_one_prep: false,
          needs_decision_needed: true,
          needs_new_escalation: false,
        });
        await screen('identity');
        await click(browser, '[data-action="continue"]');
        await landedOn(browser, '/setup/ai');
        const runbook = (await storeCall(browser, 'get', ['tenant', 'runbook'])).value;
        assert.match(runbook, new RegExp(`account: "${EMAIL.replace('.', '\\.')}"`));
        assert.match(runbook, /  name: "Ada King"\n  role: "Director, Engineering"/);
        assert.match(runbook, /needs_me_rules:\n  - broken_commitment\n  - blocked_project\n  - decision_needed\n```/);
        say('  run-book written for Ada King: broken_commitment, blocked_project, decision_needed');
      },
    },
    {
      title: 'AI: a refused key, then a demo key and the runtime restarted on it',
      async run() {
        const { browser } = state.app;
        assert.equal((await pageState(browser)).heading, 'Connect your AI service');
        await screen('ai');
        const keyless = await waitFor(() => runtimeOf(state.app.pid), { what: 'the keyless runtime', ms: 60_000 });
        assert.equal(environOf(keyless.pid).MINIMAX_API_KEY, undefined);

        await (await browser.$('[name="ai_minimax_api_key"]')).setValue('not-a-demo-key');
        await click(browser, '[data-action="validate"]');
        const refused = await waitFor(() => browser.execute(() => {
          const status = document.querySelector('[data-ai-status]');
          return status?.getAttribute('role') === 'alert' && { text: status.textContent, focused: document.activeElement === status };
        }), { what: 'the refused key', ms: 20_000 });
        assert.deepEqual(refused, { text: 'Invalid API key', focused: true });
        assert.ok(await onScreen(browser, '[data-ai-status]'), 'the refusal is on screen');
        assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), { value: { configured: false } });
        say('  "not-a-demo-key": Invalid API key');
        await screen('ai-invalid', { keyboard: false });

        const key = await browser.$('[name="ai_minimax_api_key"]');
        await key.clearValue();
        await key.setValue('demo-key');
        await click(browser, '[data-action="validate"]');
        await landedOn(browser, '/setup/sources', 30_000);
        const keyed = await waitFor(() => {
          const now = runtimeOf(state.app.pid);
          return now && now.pid !== keyless.pid ? now : null;
        }, { what: 'the runtime restarted', ms: 30_000 });
        const env = environOf(keyed.pid);
        assert.equal(env.MINIMAX_API_KEY, 'demo-key');
        assert.equal(env.QZ_AI_PROVIDER, 'minimax', 'the key travels with the provider it was saved for');
        // The runtime trusts the stand-in's authority, so its AI calls reach the stand-in.
        assert.equal(env.ORVEX_EXTRA_CA_FILE, state.cloud.settings.ORVEX_EXTRA_CA_FILE);
        assert.doesNotMatch(state.app.profile.readLog(), /demo-key/);
        // The demo keeps keychain items of its own: an installed Orvex's key is never touched.
        assert.equal(await keychainHolds(APP_ID, 'ai'), true);
        assert.equal(await keychainHolds(PRODUCT_APP_ID, 'ai'), false, `the demo wrote ${PRODUCT_APP_ID}'s "ai"`);
        say(`  "demo-key" accepted; qz-runtime restarted with it (pid ${keyless.pid} → ${keyed.pid})`);
      },
    },
    {
      title: 'sources: Gmail through its stand-in, then the sample mailbox',
      async run() {
        const { browser } = state.app;
        assert.equal((await pageState(browser)).heading, 'Connect a source');
        assert.equal(await text(browser, '[data-ticker-status]'), 'Idle — connect a source to begin.');
        await screen('sources');
        assert.deepEqual(await readSource(browser, 'gmail'), { status: 'Done · 5 threads read', card: 'connected', error: null });
        say('  Gmail (stand-in): Done · 5 threads read');

        await watchTicker(browser);
        assert.deepEqual(await readSource(browser, 'divuride'), { status: 'Done · 828 threads read', card: 'connected', error: null });
        const seen = await browser.execute(() => window.__tickerSeen);
        const counts = seen.filter((row) => row.startsWith('reading threads… ')).map((row) => Number(row.slice(17)));
        assert.ok(counts.length >= 10, `the ticker counted up in steps: ${JSON.stringify(seen)}`);
        assert.deepEqual(counts, [...counts].sort((a, b) => a - b));
        assert.ok(await onScreen(browser, '[data-ticker-status]'), 'the ticker is on screen');
        say(`  sample mailbox: the ticker counted ${counts[0]} … ${counts.at(-1)}, then "Done · 828 threads read"`);
        await screen('sources-read');
        await click(browser, '[data-continue]');
      },
    },
    {
      title: 'construction against the real qz-runtime',
      async run() {
        const { browser } = state.app;
        const page = await landedOn(browser, '/setup/build');
        assert.equal(page.heading, 'Mapping your attention space');
        const recognizing = await waitFor(async () => {
          const line = await text(browser, '[data-live-line]');
          const failure = await text(browser, '[data-retry]');
          return line?.startsWith('Recognizing… ') || failure ? { line, failure } : null;
        }, { what: 'recognition under way', ms: 90_000 });
        assert.equal(recognizing.failure, null, `the build failed: ${await text(browser, '[data-row-state="now"]')}`);
        // The picture once the runtime has surfaced something, if it does within a while.
        await waitFor(async () => /^Recognizing… [1-9]/.test((await text(browser, '[data-live-line]')) ?? ''), { ms: 30_000, what: 'facts' }).catch(() => {});
        say(`  ${await text(browser, '[data-live-line]')}`);
        await screen('build-recognizing', { keyboard: false });

        // The runtime is watched for at least a minute before the plan is shown.
        const built = await waitFor(async () => {
          const s = await browser.execute(() => ({
            caption: document.querySelector('[data-caption]')?.textContent?.trim(),
            rows: [...document.querySelectorAll('[data-row-state]')].map((row) => ({ state: row.dataset.rowState, text: row.innerText.trim().split(/\s*\n\s*/).join(' · ') })),
            note: document.querySelector('[data-plan-note]')?.textContent?.trim() ?? null,
            value: document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow'),
            retry: Boolean(document.querySelector('[data-retry]')),
            continueEnabled: document.querySelector('[data-continue]')?.disabled === false,
          }));
          return s.value === '100' || s.retry ? s : null;
        }, { what: 'construction finished', ms: 240_000, every: 1_000 });
        assert.equal(built.retry, false, `the build failed: ${JSON.stringify(built.rows)}`);
        assert.match(built.caption, /^(\d) of \1 capabilit(y|ies) built$/);
        assert.ok(built.note, 'the plan note is shown');
        assert.equal(built.continueEnabled, true);
        const record = (await storeCall(browser, 'get', ['tenant', 'construction'])).value;
        assert.equal(built.rows.length, record.plan.rows.length, 'every plan row is on screen');
        assert.ok(built.rows.every((row) => row.state === 'done'), `every row done: ${JSON.stringify(built.rows)}`);
        assert.ok(record.surfaced?.records > 0, `the runtime surfaced records: ${JSON.stringify(record.surfaced)}`);
        // With the demo key the runtime asked the AI stand-in about every message, over TLS
        // it trusts, rather than falling back offline.
        const log = state.app.profile.readLog();
        assert.match(log, /recognition local \+ MiniMax/, 'the runtime ran with the key');
        assert.doesNotMatch(log, /MiniMax recognition of .* failed/);
        say(`  ${built.caption}; ${record.surfaced.records} records surfaced`);
        for (const row of built.rows) say(`    ${row.text}`);
        await screen('build');
        await click(browser, '[data-continue]');
      },
    },
    {
      title: 'the reveal with its chips',
      async run() {
        const { browser } = state.app;
        await landedOn(browser, '/setup/ready');
        // The screen fills the typed name in from the stored record once it has mounted.
        const greeting = `Your workspace is ready, ${TYPED_NAME}.`;
        await waitFor(async () => (await text(browser, 'h1')) === greeting, { what: `the greeting "${greeting}"`, ms: 5_000 });
        // The greeting is whole on screen at both window sizes, wrapping rather than cut.
        for (const size of [SMALLEST_WINDOW, [1200, 820]]) {
          await browser.setWindowSize(...size);
          await waitFor(() => browser.execute((w) => window.innerWidth <= w, size[0]), { what: `a ${size[0]} px wide page`, ms: 5_000 });
          const cut = await browser.execute(() => {
            const h1 = document.querySelector('h1');
            return h1.scrollWidth > h1.clientWidth || getComputedStyle(h1).textOverflow === 'ellipsis';
          });
          assert.equal(cut, false, `the greeting is cut off at ${size.join(' × ')}`);
        }
        await browser.setWindowSize(...SMALLEST_WINDOW);
        const record = (await storeCall(browser, 'get', ['tenant', 'construction'])).value;
        const chips = await texts(browser, '[data-chip]');
        assert.deepEqual(chips, record.capabilities.map((capability) => `${capability.label} · ${capability.count}`));
        assert.ok(chips.length > 0 && (await onScreen(browser, '[data-chip]')), 'the chips are on screen');
        say(`  chips: ${chips.join(', ')}`);
        await screen('reveal');
        await click(browser, '[data-reveal]');
        await landedOn(browser, '/');
        assert.deepEqual(await storeCall(browser, 'get', ['onboarding', 'revealed']), { value: true });
        await screen('workspace');
      },
    },
    ...workspaceSteps(),
    {
      title: 'settings: the AI panel, and disconnecting behind its confirmation',
      async run() {
        const { browser } = state.app;
        await openRoute(browser, '/settings');
        const line = await waitFor(() => browser.execute(() => {
          const t = document.querySelector('[data-ai-status-line]')?.textContent ?? '';
          return t.startsWith('Configured') ? t : null;
        }), { what: 'the configured status line' });
        assert.match(line, /^Configured — MiniMax\. /);
        if (WORKSPACE_SCREENS) {
          const account = await browser.execute(() => document.querySelector('[data-account-panel]')?.textContent ?? '');
          assert.match(account, new RegExp(`Signed in as\\s*${EMAIL.replace('.', '\\.')}`));
        }
        await screen('settings');

        // The confirmation first: keeping the key changes nothing.
        await click(browser, '[data-action="disconnect"]');
        const dialog = await waitFor(() => browser.execute(() => {
          const d = document.querySelector('[data-dialog="disconnect-ai"]');
          return d && { title: d.querySelector('h2, [id]')?.textContent?.trim(), focused: document.activeElement?.textContent?.trim() };
        }), { what: 'the confirmation' });
        assert.deepEqual(dialog, { title: 'Disconnect AI service?', focused: 'Keep connected' });
        // The confirmation keeps Tab inside it.
        await screen('settings-disconnect');
        await click(browser, '[data-action="keep"]');
        assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), { value: { configured: true, meta: { provider: 'minimax' } } });

        // Then confirmed: the key is gone and the runtime runs without it.
        const keyed = runtimeOf(state.app.pid);
        await click(browser, '[data-action="disconnect"]');
        await click(browser, '[data-action="confirm-disconnect"]');
        await waitFor(async () => (await text(browser, '[data-ai-status]')) === 'Disconnected.', { what: '"Disconnected."', ms: 30_000 });
        await waitFor(async () => (await text(browser, '[data-ai-status-line]'))?.startsWith('Not configured.'), { what: 'the status line' });
        assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'ai' }), { value: { configured: false } });
        const keyless = await waitFor(() => {
          const now = runtimeOf(state.app.pid);
          return now && now.pid !== keyed?.pid ? now : null;
        }, { what: 'the runtime restarted without the key', ms: 30_000 });
        assert.equal(environOf(keyless.pid).MINIMAX_API_KEY, undefined);
        say('  disconnected: the key is gone, qz-runtime runs without it');
      },
    },
    {
      title: 'restart: the workspace is shown without set-up',
      async run() {
        await endApp();
        const { browser } = await launchApp();
        const page = await landedOn(browser, '/');
        if (WORKSPACE_SCREENS) {
          assert.ok(await browser.execute(() => document.querySelectorAll('[data-nav]').length > 0), 'the workspace navigation');
          // The runtime starts with the app, so it is up by the time the workspace reads its
          // view: the projects show at once, not "The knowledge layer is starting…".
          const cards = await waitFor(async () => {
            const count = await browser.execute(() => document.querySelectorAll('[data-project-card]').length);
            return count > 0 ? count : null;
          }, { what: 'the projects after a restart', ms: 15_000 });
          say(`  ${cards} project cards at once, no "starting" screen`);
        }
        say(`  a second launch opens "${page.path}" (${page.heading})`);
        await screen('workspace-restarted', { keyboard: false });
        if (state.dismissed) {
          await openRoute(browser, '/commitments');
          await waitFor(() => browser.execute(() => document.querySelector('[data-commitment]') !== null || document.querySelector('[data-commitments-empty]') !== null), {
            what: 'the commitments after a restart',
            ms: 30_000,
          });
          assert.equal(await browser.execute((ref) => document.querySelector(`[data-commitment-ref="${ref}"]`), state.dismissed), null, 'the dismissal survives a restart');
          say(`  "${state.dismissed}" is still not a commitment after the restart`);
        }
      },
    },
    {
      title: 'sign out lands on "/login"',
      async run() {
        const { browser } = state.app;
        if (WORKSPACE_SCREENS) {
          await openRoute(browser, '/settings');
          await click(browser, '[data-signout]');
        } else {
          // The account panel's "Sign out" loads this page; until it exists, load it directly.
          await browser.execute(() => location.assign('/login#signout'));
        }
        await landedOn(browser, '/login');
        await waitFor(() => browser.execute(() => location.hash === '' && window.__ORVEX_AUTOMATION__.cachedClaims() === null), {
          what: 'the claims forgotten',
        });
        assert.equal(await browser.execute(() => document.querySelector('[data-phase]')?.dataset.phase), 'entry');
        assert.deepEqual(await invokeInPage(browser, 'secret_status', { name: 'session' }), { value: { configured: false } });
        await screen('login');
      },
    },
    {
      title: 'a start with "--hidden" shows no window until activated',
      async run() {
        await endApp();
        state.plain = launchPlain({ args: ['--hidden'], profile: state.profile, env: appEnv() });
        const service = await waitFor(() => state.watcher.registered().find((s) => s.includes(`-${state.plain.pid}-`)), {
          what: 'the status icon registering',
          ms: 30_000,
        });
        await waitFor(() => runtimeOf(state.plain.pid), { what: 'the runtime starting', ms: 60_000 });
        assert.notEqual(await xWindow('state'), 'visible');
        say('  running with its status icon and no window');
        await gdbusCall(service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
        await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing' });
        state.plainService = service;
        say('  Activate on the icon shows the window');
      },
    },
    {
      title: 'quit: qz-runtime and every process of ours end',
      async run() {
        const { plain } = state;
        const ours = descendantsOf(plain.pid);
        assert.ok(ours.some((p) => p.name === 'qz-runtime'), `qz-runtime among ${JSON.stringify(ours)}`);
        await clickStatusMenu(state.plainService, 'Quit');
        const { code } = await withTimeout(plain.exited, 15_000, 'the app ending after "Quit"');
        assert.equal(code, 0);
        await waitFor(() => ours.every((p) => !isAlive(p.pid)), {
          what: `every process of ours ending (${ours.map((p) => p.name).join(', ')})`,
          ms: 10_000,
        });
        say(`  "Quit" ended orvex and ${ours.map((p) => p.name).join(', ')}`);
        await plain.end();
        state.plain = null;
      },
    },
  ];

  // In-app navigation to a workspace route, as the navigation's links do.
  async function openRoute(browser, route) {
    if (WORKSPACE_SCREENS) {
      const link = await browser.$(`[data-nav][data-route="${route}"]`);
      if (await link.isExisting()) {
        await link.click();
        return landedOn(browser, route);
      }
    }
    await browser.execute((r) => location.assign(r), route);
    return landedOn(browser, route);
  }

  // The workspace after the reveal: the navigation's screens, driven through their hooks.
  function workspaceSteps() {
    const skip = WORKSPACE_SCREENS ? false : 'the workspace screens are not built yet (WORKSPACE_SCREENS)';
    return [
      {
        title: 'workspace: projects with their grounding',
        skip,
        async run() {
          const { browser } = state.app;
          await openRoute(browser, '/projects');
          const cards = await waitFor(() => browser.execute(() => {
            const found = [...document.querySelectorAll('[data-project-card]')];
            return found.length > 0 && found.map((card) => ({ heading: card.querySelector('h2')?.textContent?.trim(), facts: card.querySelectorAll('[data-fact]').length }));
          }), { what: 'project cards', ms: 30_000 });
          assert.ok(cards.some((card) => card.facts > 0), `a project grounded in facts: ${JSON.stringify(cards)}`);
          assert.ok(await onScreen(browser, '[data-project-card] [data-fact]'), 'the grounding is on screen');
          say(`  projects: ${cards.map((card) => `${card.heading} (${card.facts} facts)`).join(', ')}`);
          await screen('projects');
        },
      },
      {
        title: 'workspace: the planted cut-over-date conflict found and resolved in review',
        skip,
        async run() {
          const { browser } = state.app;
          await openRoute(browser, '/review');
          const conflict = await waitFor(() => browser.execute(() => {
            const card = [...document.querySelectorAll('[data-conflict-card]')].find((c) => /cut-over date/.test(c.textContent));
            return card && { ref: card.dataset.conflictRef, text: card.textContent.replace(/\s+/g, ' ') };
          }), { what: 'the cut-over-date conflict', ms: 30_000 });
          assert.match(conflict.text, /Standing claim.*cut-over date 10 February/);
          assert.match(conflict.text, /Contradicted by.*17 February/);
          const reviewItem = await text(browser, '[data-nav][data-route="/review"]');
          assert.match(reviewItem, /Review\s*[1-9]\d*/, 'the navigation counts the conflicts to review');
          await screen('review');
          const card = `[data-conflict-ref="${conflict.ref}"]`;
          const field = await browser.$(`${card} [data-supersede-value]`);
          await field.clearValue();
          await field.setValue('Platform migration: cut-over date 17 February');
          await click(browser, `${card} [data-supersede]`);
          // Recorded and marked corrected, the card goes; recorded only, it turns pending and
          // "Complete correction" finishes it.
          const after = await waitFor(() => browser.execute((c) => {
            const el = document.querySelector(c);
            if (!el) return 'gone';
            const error = el.querySelector('[data-conflict-error]')?.textContent?.trim();
            if (error) return `error: ${error}`;
            return el.querySelector('[data-complete-correction]') ? 'pending' : null;
          }, card), { what: 'the conflict resolved', ms: 30_000 });
          assert.ok(!after.startsWith('error'), after);
          if (after === 'pending') {
            await click(browser, `${card} [data-complete-correction]`);
            await waitFor(() => browser.execute((c) => document.querySelector(c) === null, card), { what: 'the correction completed', ms: 30_000 });
          }
          say('  "cut-over date 10 February" superseded by "17 February"; the queue no longer shows it');
          await screen('review-resolved', { keyboard: false });
        },
      },
      {
        title: 'workspace: the briefing and the commitments, one done, one snoozed, one dismissed',
        skip,
        async run() {
          const { browser } = state.app;
          await openRoute(browser, '/briefing');
          const items = await waitFor(() => browser.execute(() => {
            if (document.querySelector('[data-briefing-empty]')) return [];
            const found = [...document.querySelectorAll('[data-briefing-item]')];
            return found.length > 0 ? found.map((item) => ({ id: item.dataset.itemId, rule: item.dataset.rule })) : null;
          }), { what: 'the briefing', ms: 30_000 });
          assert.ok(items.length > 0, 'something needs the sample mailbox’s owner on its "today"');
          assert.match(await text(browser, '[data-briefing-schedule]'), /Weekdays · 7:30am local/);
          say(`  briefing: ${items.length} items (${[...new Set(items.map((item) => item.rule))].join(', ')})`);
          await screen('briefing');

          await openRoute(browser, '/commitments');
          const refs = await waitFor(() => browser.execute(() => {
            const found = [...document.querySelectorAll('[data-commitment]')].map((card) => card.dataset.commitmentRef);
            return found.length >= 3 ? found : null;
          }), { what: 'three commitments', ms: 30_000 });
          await screen('commitments');
          const card = (ref) => `[data-commitment-ref="${ref}"]`;
          const gone = (ref, what) => waitFor(() => browser.execute((c) => document.querySelector(c) === null, card(ref)), { what, ms: 30_000 });
          // Done: the card leaves the list, and its briefing item goes with it.
          await click(browser, `${card(refs[0])} [data-commitment-action="complete"]`);
          await gone(refs[0], 'the done commitment gone');
          // Snoozed until the day the form offers (tomorrow): the card says so.
          await click(browser, `${card(refs[1])} [data-commitment-action="snooze"]`);
          await click(browser, `${card(refs[1])} [data-commitment-day-submit]`);
          await waitFor(() => browser.execute((c) => document.querySelector(`${c} [data-commitment-snoozed]`) !== null, card(refs[1])), {
            what: 'the snoozed commitment marked',
            ms: 30_000,
          });
          await screen('commitments-snoozed', { keyboard: false });
          // Not a commitment: gone now and after a restart.
          await click(browser, `${card(refs[2])} [data-commitment-action="dismiss"]`);
          await gone(refs[2], 'the dismissed commitment gone');
          state.dismissed = refs[2];
          await openRoute(browser, '/briefing');
          const after = await waitFor(() => browser.execute(() => {
            if (document.querySelector('[data-briefing-empty]')) return [];
            const found = [...document.querySelectorAll('[data-briefing-item]')];
            return found.length > 0 ? found.map((item) => item.dataset.itemId) : null;
          }), { what: 'the briefing again', ms: 30_000 });
          for (const ref of [refs[0], refs[2]]) assert.ok(!after.some((id) => id.endsWith(ref)), `no briefing item for ${ref}`);
          say(`  commitments: "${refs[0]}" done, "${refs[1]}" snoozed, "${refs[2]}" dismissed; the briefing has ${after.length} items`);
        },
      },
      {
        title: 'workspace: a capability list → record → action → refreshed list',
        skip,
        async run() {
          const { browser } = state.app;
          // The first knowledge item of the navigation whose record offers an operation.
          const routes = await browser.execute(() => [...document.querySelectorAll('[data-nav][data-route^="/cap/"]')].map((a) => a.dataset.route));
          assert.ok(routes.length > 0, 'the navigation lists capabilities');
          let done = false;
          for (const route of routes) {
            await openRoute(browser, route);
            // The list arrives from the runtime: its cards, or the empty note.
            const listed = await waitFor(() => browser.execute(() => {
              if (document.querySelector('[data-cap-card]')) return 'cards';
              return document.querySelector('[data-cap-empty]') ? 'empty' : null;
            }), { what: `the list on ${route}`, ms: 30_000 });
            if (listed === 'empty') continue;
            const cards = await browser.$$('[data-cap-card]');
            await screen(`capability-${route.slice(5)}`);
            const before = await texts(browser, '[data-cap-card] h2');
            await cards[0].click();
            await browser.$('[data-cap-detail]').waitForDisplayed({ timeout: 10_000 });
            const ops = await browser.$$('[data-cap-op]');
            if (!ops.length) {
              await click(browser, '[data-cap-back]');
              continue;
            }
            await screen(`capability-${route.slice(5)}-record`);
            const op = await ops[0].getAttribute('data-cap-op');
            await ops[0].click();
            const form = await browser.$(`[data-cap-form="${op}"]`);
            await form.waitForDisplayed({ timeout: 10_000 });
            // One field changed, as a user would: the last one (a status, a note).
            const fields = await form.$$('input:not([type="hidden"]), textarea');
            await fields.at(-1).setValue('Checked in the journey');
            await screen(`capability-${route.slice(5)}-action`, { keyboard: false });
            await click(browser, `[data-cap-form="${op}"] [data-cap-submit]`);
            // Done, the list comes back (refreshed); refused, the form stays with its error.
            const outcome = await waitFor(() => browser.execute(() => {
              const error = document.querySelector('[data-cap-error]')?.textContent?.trim();
              if (error) return `error: ${error}`;
              return document.querySelector('[data-cap-list]') ? 'list' : null;
            }), { what: 'the action answered', ms: 30_000 });
            assert.equal(outcome, 'list', `"${op}" on ${route}`);
            // The list is the runtime's answer after the change: the changed record shows it.
            await waitFor(async () => (await texts(browser, '[data-cap-card]')).some((card) => card.includes('Checked in the journey')), {
              what: 'the change in the refreshed list',
              ms: 15_000,
            });
            const after = await texts(browser, '[data-cap-card] h2');
            say(`  ${route}: "${op}" on "${before[0].slice(0, 40)}" → ${after.length} records listed`);
            done = true;
            break;
          }
          assert.ok(done, `a capability record with an action among ${routes.join(', ')}`);
        },
      },
    ];
  }

  return { steps, start, stop, screenshots, audits };
}
