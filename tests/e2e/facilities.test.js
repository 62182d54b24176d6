// The page's facilities and the command surface, used from the real page: refusals, an
// allow-listed HTTP request to a loopback server, the state database, the host log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, launchDriven, waitFor } from './lib/harness.js';

// Requests `url` through the HTTP facility from the page; answers status, headers and body
// text, or the error.
function fetchInPage(browser, url) {
  return browser.executeAsync((url, done) => {
    const channel = new window.orvex.Channel();
    const events = [];
    channel.onmessage = (message) => events.push(message);
    window.orvex.invoke('plugin:http|fetch', { req: { url }, onEvent: channel, rid: 1 }).then(
      () => done({ events }),
      (error) => done({ failed: error.message, events }),
    );
  }, url);
}

function networkAddress() {
  for (const addresses of Object.values(os.networkInterfaces())) {
    for (const address of addresses ?? []) {
      if (address.family === 'IPv4' && !address.internal) return address.address;
    }
  }
  return null;
}

describe('the command surface and the facilities, from the page', () => {
  let app;
  let server;
  let port;
  before(async () => {
    server = http.createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/plain', 'x-seen-path': request.url });
      response.end('hello from loopback');
    });
    await new Promise((resolve) => server.listen(0, '0.0.0.0', resolve));
    port = server.address().port;
    app = await launchDriven();
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
    server?.close();
  });

  test('a command outside the table and a mistyped argument are refused', async () => {
    assert.deepEqual(await invokeInPage(app.browser, 'delete_everything', {}), {
      failed: 'unknown command "delete_everything"',
    });
    assert.deepEqual(await invokeInPage(app.browser, 'open_external', { url: 42 }), {
      failed: 'invalid argument "url" for command "open_external": expected a string, found a number',
    });
    assert.deepEqual(await invokeInPage(app.browser, 'open_external', { url: 'http://example.com' }), {
      failed: 'refused: only https URLs may be opened',
    });
    assert.deepEqual(await invokeInPage(app.browser, 'get_app_config', {}), {
      value: { cloudAuthUrl: 'https://accounts.quellion.com' },
    });
    assert.deepEqual(await invokeInPage(app.browser, 'runtime_start', { credential: 'session' }), {
      failed: 'unsupported_credential: the runtime key may only come from "ai", not "session"',
    });
  });

  test('an allow-listed loopback request streams back; the network address is refused', async () => {
    const answer = await fetchInPage(app.browser, `http://127.0.0.1:${port}/probe?x=1`);
    assert.equal(answer.failed, undefined);
    const [started, ...rest] = answer.events;
    assert.equal(started.event, 'started');
    assert.equal(started.data.status, 200);
    assert.deepEqual(
      started.data.headers.find(([name]) => name === 'x-seen-path'),
      ['x-seen-path', '/probe?x=1'],
    );
    const body = Buffer.from(rest.filter((e) => e.event === 'chunk').flatMap((e) => e.data.bytes)).toString();
    assert.equal(body, 'hello from loopback');
    assert.deepEqual(rest.at(-1), { event: 'finished' });

    const address = networkAddress();
    if (address) {
      const refused = await fetchInPage(app.browser, `http://${address}:${port}/probe`);
      assert.equal(refused.failed, `http: url not allowed: "http://${address}:${port}/probe"`);
      assert.deepEqual(refused.events, []);
    }
  });

  test('the state database opens with its table and answers statements', async () => {
    const db = 'sqlite:orvex-state.db';
    assert.deepEqual(await invokeInPage(app.browser, 'plugin:sql|load', { db }), { value: db });
    const insert = await invokeInPage(app.browser, 'plugin:sql|execute', {
      db,
      query: 'INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3)',
      values: ['["e2e"]', '{"n":1}', null],
    });
    assert.equal(insert.value.rowsAffected, 1);
    assert.deepEqual(
      await invokeInPage(app.browser, 'plugin:sql|select', {
        db,
        query: 'DELETE FROM kv WHERE key = $1 RETURNING value, expires_at',
        values: ['["e2e"]'],
      }),
      { value: [{ value: '{"n":1}', expires_at: null }] },
    );
    assert.ok(fs.existsSync(`${app.profile.env.XDG_CONFIG_HOME}/com.quellion.orvex/orvex-state.db`));
  });

  test('the host writes its log file, and page errors reach it', async () => {
    await app.browser.execute(() => console.error('e2e marker from the page'));
    await waitFor(() => app.profile.readLog().includes('e2e marker from the page'), { what: 'the page error in the log' });
    assert.match(app.profile.readLog(), /\[info\] \[startup\] skipping autostart: not running from /);
  });
});
