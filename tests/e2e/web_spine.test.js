// The front end's spine in the real app: a fresh profile goes through the route guard to
// "/welcome"; the state store on the host's SQLite keeps a value across a restart and drops
// one whose expiry has passed; a sign-in through the account-service stand-in gives claims
// that the page verifies against the stand-in's key set, shows on the sign-in card, and still
// has after a restart (the identity step takes the account's name from them).
// Set ORVEX_E2E_SHOTS to a folder to also save screenshots at 940 × 600 and 1200 × 820.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_ID, freshProfile, invokeInPage, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, startDevcloud } from './lib/standins.js';
import { storeCall, signInByCommand } from './lib/page.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const shotsDir = process.env.ORVEX_E2E_SHOTS;
const EMAIL = 'spine@example.test';
const NAME = 'Spine Tester';
// WebKit's snapshot crashes the web process when compositing is off (as scripts/with-session
// sets it); screenshots are taken with it on.
const shotEnv = shotsDir ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {};

// The page's state once the guard has settled a navigation: path and focused element.
function screenState(browser) {
  return browser.execute(() => ({
    path: location.pathname,
    focused: document.activeElement?.id ?? null,
    heading: document.querySelector('#main h1')?.textContent?.trim() ?? null,
    hook: Boolean(window.__ORVEX_AUTOMATION__),
  }));
}

async function landedOn(browser, pathname) {
  return waitFor(async () => {
    const state = await screenState(browser);
    return state.path === pathname && state.focused === 'main' && state.hook ? state : null;
  }, { what: `the page settled on ${pathname}` });
}

// Calls `store.<op>(...args)` of the page's state store; answers {value} or {failed}.
async function rawRow(browser, key) {
  const loaded = await invokeInPage(browser, 'plugin:sql|load', { db: 'sqlite:orvex-state.db' });
  assert.equal(loaded.failed, undefined);
  const rows = await invokeInPage(browser, 'plugin:sql|select', {
    db: 'sqlite:orvex-state.db', query: 'SELECT key, value, expires_at FROM kv WHERE key = $1', values: [key],
  });
  assert.equal(rows.failed, undefined);
  return rows.value[0] ?? null;
}

async function screenshots(browser, name) {
  if (!shotsDir) return;
  fs.mkdirSync(shotsDir, { recursive: true });
  for (const [width, height] of [[940, 600], [1200, 820]]) {
    await browser.setWindowSize(width, height);
    await waitFor(() => browser.execute((w) => window.innerWidth <= w, width), { what: `a ${width} px wide page`, ms: 5_000 });
    // Let the resized page paint a few frames before the snapshot.
    await browser.executeAsync((done) => {
      let frames = 5;
      const next = () => (--frames > 0 ? requestAnimationFrame(next) : setTimeout(done, 200));
      requestAnimationFrame(next);
    });
    await browser.saveScreenshot(path.join(shotsDir, `${name}-${width}x${height}.png`));
  }
}

describe('the front end spine in the real app', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let scratch;
  let cloud;
  let profile;
  let app;
  const launch = async () => {
    await app?.end();
    app = await launchDriven({
      env: { ...profile.env, ...cloud.settings, ...shotEnv, ORVEX_E2E_BROWSER_LOG: path.join(scratch, 'browser.jsonl') },
    });
    return app;
  };

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-spine-'));
    cloud = await startDevcloud({
      binary: devcloudBinary,
      stateDir: path.join(scratch, 'devcloud'),
      args: ['--email', EMAIL, '--name', NAME, '--org', 'Spine Works'],
    });
    // One profile for both launches, so the second one is a restart of the first.
    profile = freshProfile();
    installBrowserStandin(profile);
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    profile?.remove();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('first run: /welcome, the state store, and a verified sign-in', async () => {
    const { browser } = await launch();
    const welcome = await landedOn(browser, '/welcome');
    assert.equal(welcome.heading, 'Welcome');
    assert.equal(await browser.execute(() => document.querySelector('[aria-current="step"]')?.dataset.step), 'welcome');
    await screenshots(browser, 'welcome');

    assert.deepEqual(await storeCall(browser, 'set', ['e2e', 'kept'], { kept: true, n: 1 }), { value: null });
    assert.deepEqual(await storeCall(browser, 'set', ['e2e', 'expired'], 'stale', { expireInMs: -1000 }), { value: null });
    assert.deepEqual(await storeCall(browser, 'get', ['e2e', 'kept']), { value: { kept: true, n: 1 } });
    // Written with a past expiry: present in the table, invisible to reads.
    assert.notEqual(await rawRow(browser, '["e2e","expired"]'), null);
    assert.deepEqual(await storeCall(browser, 'list', ['e2e']), { value: [{ key: ['e2e', 'kept'], value: { kept: true, n: 1 } }] });

    // Sign in through the stand-in from the sign-in card's screen; then the page fetches the
    // claims token with the session credential and verifies it against the stand-in's key set
    // (a direct fetch).
    await browser.execute(() => location.assign('/login'));
    await landedOn(browser, '/login');
    const signedIn = await signInByCommand(browser);
    assert.equal(signedIn.failed, undefined);
    if (!signedIn.claims) {
      // Say why: the key set comes by direct HTTP, which must admit the stand-in's origin.
      const jwks = await browser.executeAsync((url, done) => {
        const channel = new window.orvex.Channel();
        let status = null;
        channel.onmessage = (message) => message.event === 'started' && (status = message.data.status);
        window.orvex.invoke('plugin:http|fetch', { req: { url }, onEvent: channel, rid: 1 }).then(
          () => done({ status }),
          (error) => done({ failed: error.message }),
        );
      }, `${cloud.settings.CLOUD_AUTH_URL}/api/auth/jwks`);
      assert.fail(`the claims token did not verify against the stand-in key set; the key set by direct HTTP: ${JSON.stringify(jwks)}`);
    }
    assert.equal(signedIn.claims.email, EMAIL);
    assert.equal(signedIn.claims.org, 'Spine Works');
    assert.equal(signedIn.claims.iss, cloud.settings.CLOUD_AUTH_URL);

    // The card heard the same "signed-in" and shows the verified account.
    await waitFor(
      () => browser.execute(() => document.querySelector('[data-phase="signed-in"] [data-account-email]')?.textContent),
      { what: 'the signed-in card' },
    ).then((shown) => assert.equal(shown, EMAIL));
    await screenshots(browser, 'login-signed-in');
    await app.end();
    app = null;
  });

  test('after a restart: the value is kept, the expired one is gone, the claims are still there', async () => {
    const { browser } = await launch();
    await landedOn(browser, '/welcome');
    // Start-up read the progress through the store, so its open (and sweep) has run.
    assert.equal(await rawRow(browser, '["e2e","expired"]'), null);
    assert.deepEqual(await storeCall(browser, 'get', ['e2e', 'kept']), { value: { kept: true, n: 1 } });

    const claims = await browser.execute(() => window.__ORVEX_AUTOMATION__.cachedClaims());
    assert.equal(claims?.email, EMAIL);
    // A screen reads them too: the identity step starts with the account's name.
    for (const step of ['welcome', 'register']) {
      assert.deepEqual(await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done'), { value: null });
    }
    await browser.execute(() => location.assign('/setup/identity'));
    await landedOn(browser, '/setup/identity');
    await waitFor(() => browser.execute(() => document.querySelector('[name="user_name"]')?.value), { what: 'the name from the claims' })
      .then((name) => assert.equal(name, NAME));
  });
});

describe('when the state database cannot be opened', () => {
  let app;
  after(async () => {
    await app?.end();
  });

  test('the page says so, focuses "Try again", and the retry goes on to /welcome once it can', async () => {
    let blocker;
    app = await launchDriven({
      env: shotEnv,
      // A directory where the database file belongs: SQLite cannot open it.
      prepare: (profile) => {
        blocker = path.join(profile.env.XDG_CONFIG_HOME, APP_ID, 'orvex-state.db');
        fs.mkdirSync(blocker, { recursive: true });
      },
    });
    const { browser } = app;
    const shown = await waitFor(
      () => browser.execute(() => {
        const screen = document.querySelector('[data-screen="load-failed"]');
        return screen && {
          heading: screen.querySelector('h1')?.textContent,
          focused: document.activeElement?.textContent,
          alert: document.querySelector('[role="alert"]')?.textContent,
        };
      }),
      { what: 'the error screen' },
    );
    assert.equal(shown.heading, "Orvex couldn't read its saved set-up progress.");
    assert.equal(shown.focused, 'Try again');
    await waitFor(() => browser.execute(() => document.querySelector('[role="alert"]')?.textContent), { what: 'the assertive announcement' });
    await screenshots(browser, 'load-failed');

    fs.rmSync(blocker, { recursive: true });
    await browser.keys('Enter');
    const welcome = await landedOn(browser, '/welcome');
    assert.equal(welcome.heading, 'Welcome');
  });
});
