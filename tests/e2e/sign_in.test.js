// One sign-in end to end, in the real app: the page asks for it, the app opens the authorize
// page in the default web browser (a stand-in that follows redirects), the account-service
// stand-in approves, the browser comes back to the app's loopback listener, and the page
// hears "signed-in" with the session stored and usable as a credential.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, startDevcloud } from './lib/standins.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;

describe('signing in through the browser', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let app;
  let cloud;
  let scratch;
  let browserLog;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-signin-'));
    browserLog = path.join(scratch, 'browser.jsonl');
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), args: ['--email', 'e2e@example.test'] });
    app = await launchDriven({
      env: { ...cloud.settings, ORVEX_E2E_BROWSER_LOG: browserLog },
      prepare: installBrowserStandin,
    });
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the page hears "signed-in" and the stored session reads the account', async () => {
    const outcome = await app.browser.executeAsync((done) => {
      const timer = setTimeout(() => done({ failed: 'no "signed-in" within 20 s' }), 20_000);
      window.orvex
        .listen('signed-in', (payload) => {
          clearTimeout(timer);
          done({ payload });
        })
        .then(() => window.orvex.invoke('auth_begin', { mode: 'signin' }))
        .catch((error) => done({ failed: error.message }));
    });
    const readHops = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8') : '');
    assert.deepEqual(outcome, { payload: null }, `browser hops:\n${readHops()}`);

    // The app answers the browser's callback after it has told the page; let the browser land.
    const landed = () => {
      const lines = readHops().trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
      const last = lines.at(-1);
      return last && !(last.status >= 300 && last.status < 400) ? lines : null;
    };
    const visited = await waitFor(landed, { what: 'the browser landing' });
    const hops = readHops();
    assert.match(visited[0].url, new RegExp(`^${cloud.settings.CLOUD_AUTH_URL}/`));
    assert.ok(visited.some((hop) => /^http:\/\/127\.0\.0\.1:\d+\/callback\?/.test(hop.url)), `came back to the listener:\n${hops}`);
    assert.equal(visited.at(-1).status, 200);

    assert.deepEqual(await invokeInPage(app.browser, 'secret_status', { name: 'session' }), {
      value: { configured: true, meta: {} },
    });
    const claims = await app.browser.executeAsync((url, done) => {
      const channel = new window.orvex.Channel();
      const parts = [];
      let status = null;
      channel.onmessage = (message) => {
        if (message.event === 'started') status = message.data.status;
        if (message.event === 'chunk') parts.push(...message.data.bytes);
      };
      window.orvex
        .invoke('platform_fetch', { req: { url, credential: 'session' }, onEvent: channel })
        .then(() => {
          const { token } = JSON.parse(new TextDecoder().decode(new Uint8Array(parts)));
          const payload = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
          done({ status, claims: JSON.parse(atob(payload)) });
        })
        .catch((error) => done({ failed: error.message }));
    }, `${cloud.settings.CLOUD_AUTH_URL}/api/auth/token`);
    assert.equal(claims.failed, undefined);
    assert.equal(claims.status, 200);
    assert.equal(claims.claims.email, 'e2e@example.test');
    assert.equal(claims.claims.aud, 'tolvan-gate');
  });
});
