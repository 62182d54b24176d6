// The real app, driven the way a user meets it: the window, the embedded page, the bridge,
// the security policy, the status icon and the lifecycle.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  gdbusCall,
  isAlive,
  launchDriven,
  launchPlain,
  sleep,
  startFakeWatcher,
  waitFor,
  withTimeout,
  xWindow,
} from './lib/harness.js';

const APP_URL = 'orvex://localhost/';

async function versionLabel(browser) {
  const label = await browser.$('[aria-label="app version"]');
  await label.waitUntil(async () => (await label.getText()) !== '', { timeout: 15_000 });
  return label.getText();
}

// Clicks a status menu item by its label through the menu's D-Bus interface, as the
// desktop's tray does.
async function clickStatusMenu(service, label) {
  const layout = await gdbusCall(service, '/StatusNotifierMenu', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const match = layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`));
  assert.ok(match, `menu item "${label}" in ${layout}`);
  await gdbusCall(service, '/StatusNotifierMenu', 'com.canonical.dbusmenu.Event', match[1], 'clicked', '<int32 0>', '0');
}

describe('the driven app', () => {
  let app;
  before(async () => {
    app = await launchDriven();
  });
  after(async () => {
    await app?.end();
  });

  test('shows the version label through the bridge', async () => {
    assert.equal(await versionLabel(app.browser), 'v0.2.0 (build 1)');
  });

  test('a reload on a client route shows the app', async () => {
    await withTimeout(app.browser.url(`${APP_URL}review`), 20_000, 'navigating to /review');
    await withTimeout(app.browser.refresh(), 20_000, 'reloading');
    // The scheme must answer the client route with the app itself. On this fresh profile the
    // app's route guard then sends /review to the first set-up step, whenever its read of the
    // progress lands; a 404 or a blank page would show neither the version nor that step.
    assert.equal(await versionLabel(app.browser), 'v0.2.0 (build 1)');
    await waitFor(
      () => app.browser.execute(() => location.pathname === '/welcome' && document.querySelector('[data-step-screen="welcome"]') !== null),
      { what: "the route guard's answer, the welcome step" },
    );
  });

  test('an inline script is blocked while an inline style applies', async () => {
    const outcome = await app.browser.executeAsync((done) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      const styled = document.createElement('span');
      styled.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.appendChild(styled);
      setTimeout(() => {
        done({ ran: window.__inlineRan === true, violations, color: getComputedStyle(styled).color });
      }, 300);
    });
    assert.equal(outcome.ran, false);
    assert.ok(outcome.violations.some((directive) => directive.startsWith('script-src')), String(outcome.violations));
    assert.equal(outcome.color, 'rgb(1, 2, 3)');
  });

  test('the bridge answers bad calls with errors and keeps serving', async () => {
    const answers = await app.browser.executeAsync((done) => {
      const settle = (promise) =>
        promise.then(
          (value) => ({ value }),
          (error) => ({ error: error.message }),
        );
      const post = (message) => settle(window.webkit.messageHandlers.orvex.postMessage(message).then(JSON.parse));
      Promise.all([
        settle(window.orvex.invoke('no_such_command')),
        settle(window.orvex.invoke('get_app_version', [1, 2])),
        post('{not json'),
        post(42),
        settle(window.orvex.invoke('get_app_version')),
      ]).then(done);
    });
    assert.deepEqual(answers, [
      { error: 'unknown command "no_such_command"' },
      { error: 'invalid arguments for command "get_app_version": expected an object' },
      { value: { ok: false, error: 'malformed bridge message' } },
      { value: { ok: false, error: 'malformed bridge message' } },
      { value: { build: '1', version: '0.2.0' } },
    ]);
  });

  test('navigation to another origin is refused', async () => {
    await app.browser.execute(() => {
      window.location.href = 'https://example.com/';
    });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.match(await app.browser.getUrl(), /^orvex:\/\/localhost\//);
  });

  test('the window opens at 1200 × 820 and cannot be made smaller than 940 × 600', async () => {
    assert.equal(await xWindow('size'), '1200x820');
    await app.browser.setWindowSize(600, 400);
    await waitFor(async () => (await xWindow('size')) === '940x600', { what: 'the minimum size', ms: 5_000 });
  });
});

describe('the status icon and the window lifecycle', () => {
  let watcher;
  before(async () => {
    watcher = await startFakeWatcher();
  });
  after(async () => {
    await watcher?.stop();
  });

  test('--hidden shows no window until the icon is activated', async () => {
    const app = launchPlain({ args: ['--hidden'] });
    try {
      const service = await waitFor(() => watcher.registered().find((s) => s.includes(`-${app.pid}-`)), {
        what: 'the status icon registering',
        ms: 20_000,
      });
      assert.notEqual(await xWindow('state'), 'visible');
      await gdbusCall(service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing' });
    } finally {
      await app.end();
    }
  });

  test('closing hides the window, "Show" brings the same page back, "Quit" ends the app', async () => {
    const app = await launchDriven();
    try {
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing' });
      await app.browser.execute(() => {
        window.__pageMarker = 'still here';
      });
      await xWindow('close');
      await waitFor(async () => (await xWindow('state')) === 'hidden', { what: 'the window hiding' });
      assert.ok(isAlive(app.pid), 'closing the window does not end the app');

      const service = watcher.registered().find((s) => s.includes(`-${app.pid}-`));
      assert.ok(service, 'the status icon registered');
      await clickStatusMenu(service, 'Show');
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing again' });
      assert.equal(await app.browser.execute(() => window.__pageMarker), 'still here');

      await clickStatusMenu(service, 'Quit');
      await waitFor(() => !isAlive(app.pid), { what: 'the app ending', ms: 10_000 });
    } finally {
      await app.end();
    }
  });

  test('launching again shows the running window', async () => {
    const first = launchPlain({ args: ['--hidden'] });
    try {
      await waitFor(() => watcher.registered().some((s) => s.includes(`-${first.pid}-`)), {
        what: 'the first instance running',
        ms: 20_000,
      });
      assert.notEqual(await xWindow('state'), 'visible');
      const second = launchPlain({ env: first.profile.env });
      const { code } = await withTimeout(second.exited, 20_000, 'the second launch');
      assert.equal(code, 0);
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the first window showing' });
      assert.ok(isAlive(first.pid));
    } finally {
      await first.end();
    }
  });
});

// The host's side of the bridge holds a JavaScriptCore context that WebKit drops after some
// ten quiet seconds. In a sanitizer build the release has run into a vptr check compiled into
// our executable (its exported libstdc++ code served WebKit's calls), which ended the app.
describe('a quiet stretch after bridge calls', () => {
  let app;
  before(async () => {
    app = await launchDriven();
  });
  after(async () => {
    await app?.end();
  });

  test('leaves the app running and the page answering the bridge', async () => {
    assert.equal(await versionLabel(app.browser), 'v0.2.0 (build 1)');
    await sleep(25_000);
    assert.ok(isAlive(app.pid), 'the app process is alive after the quiet stretch');
    await withTimeout(app.browser.refresh(), 20_000, 'reloading');
    assert.equal(await versionLabel(app.browser), 'v0.2.0 (build 1)');
  });
});
