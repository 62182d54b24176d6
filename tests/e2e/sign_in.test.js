// One sign-in end to end, in the real app: the page asks for it, the app opens the authorize
// page in the default web browser (a stand-in that follows redirects), the account-service
// stand-in approves, the browser comes back to the app's loopback listener, and the page
// hears "signed-in" with the session stored and usable as a credential.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endProcess, invokeInPage, launchDriven, waitFor, withTimeout } from './lib/harness.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;

// Starts the account-service stand-in; answers its printed settings and its process.
async function startDevcloud(stateDir) {
  const child = spawn(devcloudBinary, ['--auto-approve', '--port', '0', '--state-dir', stateDir, '--email', 'e2e@example.test'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const settings = await withTimeout(
    waitFor(() => {
      const found = Object.fromEntries([...output.matchAll(/^(CLOUD_AUTH_URL|ORVEX_EXTRA_CA_FILE)=(.*)$/gm)].map((m) => [m[1], m[2]]));
      return found.CLOUD_AUTH_URL && found.ORVEX_EXTRA_CA_FILE ? found : null;
    }, { what: 'orvex-devcloud settings' }),
    20_000,
    'starting orvex-devcloud',
  );
  return { settings, child };
}

// Makes the browser stand-in the profile's default handler for https links.
function installBrowserStandin(profile) {
  const applications = path.join(profile.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, 'orvex-e2e-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Browser stand-in',
      `Exec=${process.execPath} ${path.join(here, 'lib', 'browser_standin.js')} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(
    path.join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=orvex-e2e-browser.desktop\nx-scheme-handler/http=orvex-e2e-browser.desktop\n',
  );
}

describe('signing in through the browser', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let app;
  let cloud;
  let scratch;
  let browserLog;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-signin-'));
    browserLog = path.join(scratch, 'browser.jsonl');
    cloud = await startDevcloud(path.join(scratch, 'devcloud'));
    app = await launchDriven({
      env: { ...cloud.settings, ORVEX_E2E_BROWSER_LOG: browserLog },
      prepare: installBrowserStandin,
    });
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
    await endProcess(cloud?.child.pid);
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
