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
// Every byte value, many times over: large enough to arrive in several chunks.
const EVERY_BYTE = Buffer.from(Array.from({ length: 256 * 1024 }, (_, i) => (i * 7 + (i >> 8)) % 256));

function fetchInPage(browser, url) {
  return browser.executeAsync((url, done) => {
    const channel = new window.orvex.Channel();
    const events = [];
    // A chunk's bytes arrive as a Uint8Array, which WebDriver cannot carry back as it is.
    channel.onmessage = (message) =>
      events.push(message.event === 'chunk' ? { event: 'chunk', data: { bytes: Array.from(message.data.bytes) } } : message);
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
      if (request.url === '/every-byte') {
        response.writeHead(200, { 'content-type': 'application/octet-stream' });
        response.end(EVERY_BYTE);
        return;
      }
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

  test('a binary body arrives byte for byte, every chunk as a Uint8Array', async () => {
    const answer = await app.browser.executeAsync((url, done) => {
      const channel = new window.orvex.Channel();
      const parts = [];
      let typed = true;
      channel.onmessage = (message) => {
        if (message.event !== 'chunk') return;
        typed &&= message.data.bytes instanceof Uint8Array;
        parts.push(Array.from(message.data.bytes));
      };
      window.orvex.invoke('plugin:http|fetch', { req: { url }, onEvent: channel, rid: 2 }).then(
        () => done({ chunks: parts.length, typed, bytes: parts.flat() }),
        (error) => done({ failed: error.message }),
      );
    }, `http://127.0.0.1:${port}/every-byte`);
    assert.equal(answer.failed, undefined);
    assert.ok(answer.chunks > 1, `expected several chunks, got ${answer.chunks}`);
    assert.ok(answer.typed);
    assert.ok(Buffer.from(answer.bytes).equals(EVERY_BYTE));
  });

  test('the bridge reads channel messages exactly as JSON.parse would', async () => {
    const chunk = (inner) => `{"event":"chunk","data":{"bytes":[${inner}]}}`;
    const texts = [
      chunk('0,9,10,99,100,199,200,255'),
      chunk('7'),
      chunk(''),
      // Valid JSON outside the host's exact form takes the general path.
      chunk(' 1, 2 '),
      chunk('256,1000'),
      chunk('-1,1.5,1e2'),
      '{"event":"chunk","data":{"bytes":[1]},"more":true}',
      '{"data":{"bytes":[1]},"event":"chunk"}',
      '{"event":"started","data":{"status":200,"headers":[["a","\u2028"]]}}',
      // Not JSON at all: refused just as JSON.parse refuses it.
      chunk('01'),
      chunk('1,,2'),
      chunk('1,'),
      chunk(',1'),
      chunk('1 2'),
    ];
    const outcomes = await app.browser.execute((texts) => {
      const channel = new window.orvex.Channel();
      let received = null;
      channel.onmessage = (message) => (received = message);
      const plain = (value) => JSON.parse(JSON.stringify(value, (_, v) => (v instanceof Uint8Array ? Array.from(v) : v)));
      return texts.map((text) => {
        received = null;
        let viaBridge;
        let viaJson;
        try {
          window.__orvexDeliver(['channel', channel.id, text]);
          viaBridge = plain(received);
        } catch (error) {
          viaBridge = `throws ${error.name}`;
        }
        try {
          viaJson = JSON.parse(text);
        } catch (error) {
          viaJson = `throws ${error.name}`;
        }
        return { text, viaBridge, viaJson };
      });
    }, texts);
    for (const { text, viaBridge, viaJson } of outcomes) assert.deepEqual(viaBridge, viaJson, text);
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

  test('the host writes its log file; a throwing channel handler does not stop the channel', async () => {
    // A channel handler that throws is reported (on standard output, never in the log file:
    // see the lifecycle tests), and the channel keeps delivering.
    const after = await app.browser.executeAsync((url, done) => {
      const channel = new window.orvex.Channel();
      const seen = [];
      channel.onmessage = (message) => {
        seen.push(message.event);
        if (message.event === 'started') throw new Error('e2e marker from a channel handler');
      };
      window.orvex
        .invoke('plugin:http|fetch', { req: { url }, onEvent: channel, rid: 3 })
        .then(() => done(seen), (error) => done([error.message]));
    }, `http://127.0.0.1:${port}/probe`);
    assert.deepEqual(after, ['started', 'chunk', 'finished']);
    await waitFor(() => /skipping autostart/.test(app.profile.readLog()), { what: 'the log file' });
    assert.doesNotMatch(app.profile.readLog(), /e2e marker from a channel handler/);
    assert.match(app.profile.readLog(), /\[info\] \[startup\] skipping autostart: not running from /);
  });
});
