// The runtime supervisor and the keychain, reached from the real page: the auto-started
// runtime answers, a credentialed call reaches it, secrets are stored without the page ever
// reading a credential back, and quitting stops the runtime once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, isAlive, launchDriven, waitFor } from './lib/harness.js';

const CANARY = 'canary-9d1c-never-shown';

describe('the runtime and the keychain, from the page', () => {
  let app;
  before(async () => {
    app = await launchDriven();
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
  });

  test('the runtime starts by itself and answers a credentialed call', async () => {
    const baseUrl = await waitFor(
      async () => {
        const answer = await invokeInPage(app.browser, 'runtime_base_url', {});
        return answer.value ?? null;
      },
      { what: 'the auto-started runtime', ms: 60_000, every: 250 },
    );
    assert.match(baseUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(app.profile.readLog(), /\[info\] \[supervisor\] qz-runtime auto-started \(keyless\)/);

    const events = await app.browser.executeAsync((url, done) => {
      const channel = new window.orvex.Channel();
      const seen = [];
      channel.onmessage = (message) => seen.push(message);
      window.orvex
        .invoke('platform_fetch', { req: { url: `${url}/api/health` }, onEvent: channel })
        .then(() => done(seen), (error) => done([{ failed: error.message }]));
    }, baseUrl);
    assert.equal(events[0].event, 'started');
    assert.equal(events[0].data.status, 200);
    assert.deepEqual(events.at(-1), { event: 'finished' });
  });

  test('secrets are set, described and deleted; the credential never comes back', async () => {
    assert.deepEqual(await invokeInPage(app.browser, 'secret_status', { name: 'ai' }), { value: { configured: false } });
    assert.deepEqual(
      await invokeInPage(app.browser, 'secret_set', {
        name: 'ai',
        credential: { kind: 'bearer', token: CANARY },
        meta: { provider: 'minimax' },
      }),
      { value: null },
    );
    const status = await invokeInPage(app.browser, 'secret_status', { name: 'ai' });
    assert.deepEqual(status, { value: { configured: true, meta: { provider: 'minimax' } } });
    assert.deepEqual(await invokeInPage(app.browser, 'secret_status', { name: 'AI' }), {
      failed: 'unknown secret name "AI"',
    });
    assert.deepEqual(await invokeInPage(app.browser, 'secret_set', { name: 'ai', credential: {} }), {
      failed: 'invalid argument "meta" for command "secret_set": missing, expected an object of string values',
    });
    // With a key stored, a reconfigure restarts the runtime with it.
    assert.deepEqual(await invokeInPage(app.browser, 'runtime_reconfigure', { credential: 'ai' }), { value: null });
    assert.deepEqual(await invokeInPage(app.browser, 'secret_delete', { name: 'ai' }), { value: null });
    assert.deepEqual(await invokeInPage(app.browser, 'secret_delete', { name: 'ai' }), { value: null });
    assert.ok(!app.profile.readLog().includes(CANARY), 'the credential is not in the log');
  });

  test('"Quit" stops the runtime once and the app ends', async () => {
    const { value: baseUrl } = await invokeInPage(app.browser, 'runtime_base_url', {});
    assert.ok(baseUrl);
    // The status icon's "Quit" and SIGTERM take the same exit path.
    process.kill(app.pid, 'SIGTERM');
    await waitFor(() => !isAlive(app.pid), { what: 'the app ending', ms: 15_000 });
    const stops = app.profile.readLog().match(/app exiting — stopping qz-runtime \(pid \d+\)/g) ?? [];
    assert.equal(stops.length, 1);
    const runtimePid = Number(stops[0].match(/pid (\d+)/)[1]);
    await waitFor(() => !isAlive(runtimePid), { what: 'the runtime ending', ms: 5_000 });
  });
});
