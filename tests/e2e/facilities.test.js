// The page's facilities and the command surface, used from the real page: refusals, an
// allow-listed HTTP request to a loopback server, the state database, the host log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_ID, invokeInPage, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, startDevcloud } from './lib/standins.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;

// Requests `url` through the HTTP facility from the page; answers status, headers and body
// text, or the error.
// Every byte value, many times over: large enough to arrive in several chunks.
const EVERY_BYTE = Buffer.from(Array.from({ length: 256 * 1024 }, (_, i) => (i * 7 + (i >> 8)) % 256));
// Binary bodies served at /bytes/<name>: every byte value in one chunk, in lengths that leave
// one and two bytes past the last whole group of three, and the large one above.
const BINARY_BODIES = {
  'every-byte-257': Buffer.from(Array.from({ length: 257 }, (_, i) => i % 256)),
  'every-byte-511': Buffer.from(Array.from({ length: 511 }, (_, i) => 255 - (i % 256))),
  'every-byte-large': EVERY_BYTE,
};

function fetchInPage(browser, url) {
  return requestInPage(browser, { url });
}

// The same with a whole request ({url, method, headers, body}).
function requestInPage(browser, req, rid = 1) {
  return browser.executeAsync(
    (req, rid, done) => {
      const channel = new window.orvex.Channel();
      const events = [];
      // A chunk's bytes arrive as a Uint8Array, which WebDriver cannot carry back as it is.
      channel.onmessage = (message) =>
        events.push(message.event === 'chunk' ? { event: 'chunk', data: { bytes: Array.from(message.data.bytes) } } : message);
      window.orvex.invoke('plugin:http|fetch', { req, onEvent: channel, rid }).then(
        () => done({ events }),
        (error) => done({ failed: error.message, events }),
      );
    },
    req,
    rid,
  );
}

// Starts a direct request in the page and leaves it running; its events and outcome collect
// in window.__requests[name], read back with `requestState`.
function startRequestInPage(browser, name, req, rid) {
  return browser.execute(
    (name, req, rid) => {
      window.__requests ??= {};
      const state = { events: [], outcome: null };
      window.__requests[name] = state;
      const channel = new window.orvex.Channel();
      channel.onmessage = (message) => state.events.push(message.event);
      window.orvex.invoke('plugin:http|fetch', { req, onEvent: channel, rid }).then(
        () => (state.outcome = 'done'),
        (error) => (state.outcome = `failed: ${error.message}`),
      );
    },
    name,
    req,
    rid,
  );
}

function requestState(browser, name) {
  return browser.execute((name) => window.__requests[name], name);
}

// A loopback server that records every request it gets.
async function recordingServer(host, handler = (request, response) => response.end('decoy')) {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.url);
    handler(request, response);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  return { server, seen, port: server.address().port };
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
  let browserLog;
  // Requests the server holds, each released by calling its function.
  const held = { slow: [], reset: [], stalled: [] };
  before(async () => {
    browserLog = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-opener-')), 'browser.jsonl');
    server = http.createServer((request, response) => {
      if (request.url === '/slow-body') {
        // The head now, the body when released.
        response.writeHead(200, { 'content-type': 'text/plain', 'x-held': 'yes' });
        response.flushHeaders();
        held.slow.push(() => response.end('late body'));
        return;
      }
      if (request.url === '/reset-after-head') {
        response.writeHead(200, { 'content-type': 'text/plain', 'content-length': '100' });
        response.flushHeaders();
        held.reset.push(() => request.socket.resetAndDestroy());
        return;
      }
      if (request.url.startsWith('/stall')) {
        held.stalled.push(() => response.end('released'));
        return;
      }
      const binary = request.url.startsWith('/bytes/') && BINARY_BODIES[request.url.slice('/bytes/'.length)];
      if (binary) {
        response.writeHead(200, { 'content-type': 'application/octet-stream' });
        response.end(binary);
        return;
      }
      response.writeHead(200, { 'content-type': 'text/plain', 'x-seen-path': request.url });
      response.end('hello from loopback');
    });
    await new Promise((resolve) => server.listen(0, '0.0.0.0', resolve));
    port = server.address().port;
    app = await launchDriven({ env: { ORVEX_E2E_BROWSER_LOG: browserLog }, prepare: installBrowserStandin });
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    for (const release of [...held.slow, ...held.reset, ...held.stalled]) release();
    await app?.end();
    server?.close();
    if (browserLog) fs.rmSync(path.dirname(browserLog), { recursive: true, force: true });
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
    for (const [name, body] of Object.entries(BINARY_BODIES)) {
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
      }, `http://127.0.0.1:${port}/bytes/${name}`);
      assert.equal(answer.failed, undefined, name);
      if (body === EVERY_BYTE) assert.ok(answer.chunks > 1, `expected several chunks, got ${answer.chunks}`);
      assert.ok(answer.typed, name);
      assert.ok(Buffer.from(answer.bytes).equals(body), name);
    }
  });

  test("the bridge turns the host's chunks into bytes and reads anything else as JSON.parse would", async () => {
    const chunk = (base64) => `{"event":"chunk","data":{"base64":"${base64}"}}`;
    const asBytes = [
      [chunk(''), []],
      [chunk('AA=='), [0]],
      [chunk('+/8='), [251, 255]],
      [chunk('AAEC/w=='), [0, 1, 2, 255]],
    ];
    const texts = [
      ...asBytes.map(([text]) => text),
      // Anything outside the host's exact form takes the general path.
      chunk('AAE'),
      chunk('A=AA'),
      chunk('AA*='),
      '{"event":"chunk","data":{"base64":"AAEC"},"more":true}',
      '{"data":{"base64":"AAEC"},"event":"chunk"}',
      '{"event":"chunk","data":{"bytes":[1,2]}}',
      '{"event":"started","data":{"status":200,"headers":[["a","\u2028"]]}}',
      // Not JSON at all: refused just as JSON.parse refuses it.
      '{"event":"chunk","data":{"base64":"AAEC"}',
      '{"event":"chunk","data":{"base64":"AA"}}"}}',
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
    const bytesOf = new Map(asBytes);
    for (const { text, viaBridge, viaJson } of outcomes) {
      const expected = bytesOf.has(text) ? { event: 'chunk', data: { bytes: bytesOf.get(text) } } : viaJson;
      assert.deepEqual(viaBridge, expected, text);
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
    assert.ok(fs.existsSync(`${app.profile.env.XDG_CONFIG_HOME}/${APP_ID}/orvex-state.db`));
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

  test('a backslash in the authority cannot steer a direct request or an opened link elsewhere', async () => {
    // 127.0.0.2 stands for any other address: our parser reads the backslash as the end of the
    // authority, another parser as part of a user name before "@127.0.0.2".
    const decoy = await recordingServer('127.0.0.2');
    try {
      const answer = await fetchInPage(app.browser, `http://127.0.0.1:${port}\\@127.0.0.2:${decoy.port}/x`);
      assert.equal(answer.failed, undefined);
      const [started] = answer.events;
      assert.equal(started.data.status, 200);
      assert.deepEqual(
        started.data.headers.find(([name]) => name === 'x-seen-path'),
        ['x-seen-path', `/@127.0.0.2:${decoy.port}/x`],
      );
      assert.deepEqual(decoy.seen, []);
    } finally {
      decoy.server.close();
    }

    assert.deepEqual(await invokeInPage(app.browser, 'plugin:opener|open_url', { url: 'https://127.0.0.1:1\\@example.com/x' }), {
      value: null,
    });
    const opened = await waitFor(() => fs.existsSync(browserLog) && fs.readFileSync(browserLog, 'utf8').trim(), {
      what: 'the browser stand-in',
    });
    assert.equal(JSON.parse(opened.split('\n')[0]).url, 'https://127.0.0.1:1/@example.com/x');
  });

  test('forbidden request headers and methods are refused before anything is sent', async () => {
    const url = `http://127.0.0.1:${port}/probe`;
    const cases = [
      [{ url, headers: { Host: 'elsewhere.example' } }, 'http: forbidden header name "Host"'],
      [{ url, method: 'POST', headers: { 'Content-Length': '0' }, body: 'smuggled' }, 'http: forbidden header name "Content-Length"'],
      [{ url, headers: { 'transfer-encoding': 'chunked' } }, 'http: forbidden header name "transfer-encoding"'],
      [{ url, headers: { Connection: 'close' } }, 'http: forbidden header name "Connection"'],
      [{ url, headers: { 'Proxy-Authorization': 'Basic eDp5' } }, 'http: forbidden header name "Proxy-Authorization"'],
      [{ url, headers: { 'Sec-Fetch-Site': 'none' } }, 'http: forbidden header name "Sec-Fetch-Site"'],
      [{ url, headers: { 'X-HTTP-Method-Override': 'TRACE' } }, 'http: forbidden header name "X-HTTP-Method-Override"'],
      [{ url, method: 'TRACE' }, 'http: forbidden method "TRACE"'],
      [{ url, method: 'track' }, 'http: forbidden method "track"'],
      [{ url, method: 'CONNECT' }, 'http: forbidden method "CONNECT"'],
    ];
    for (const [req, failed] of cases) {
      assert.deepEqual(await requestInPage(app.browser, req), { failed, events: [] }, JSON.stringify(req));
    }
    // An allowed request still goes through: the server answers it.
    const fine = await requestInPage(app.browser, { url, method: 'PATCH', headers: { 'X-HTTP-Method-Override': 'PATCH' } });
    assert.equal(fine.failed, undefined);
  });

  test('"started" arrives with the response head while the body is held back', async () => {
    for (const [name, pathname, release, ending, outcome] of [
      ['slow', '/slow-body', held.slow, 'finished', 'done'],
      ['reset', '/reset-after-head', held.reset, 'error', 'done'],
    ]) {
      await startRequestInPage(app.browser, name, { url: `http://127.0.0.1:${port}${pathname}` }, 40);
      // The server sends nothing more until the page has "started".
      await waitFor(async () => (await requestState(app.browser, name)).events.includes('started'), {
        what: `"started" of the ${name} request with its body held back`,
      });
      assert.equal(release.length, 1);
      release.shift()();
      const state = await waitFor(async () => {
        const now = await requestState(app.browser, name);
        return now.outcome ? now : null;
      }, { what: `the ${name} request's end` });
      assert.equal(state.outcome, outcome, name);
      assert.equal(state.events[0], 'started', name);
      assert.equal(state.events.at(-1), ending, name);
      assert.equal(state.events.filter((event) => event === 'started').length, 1, name);
    }
  });

  test('the state store answers while stalled requests hold every transfer thread', async () => {
    const count = 16; // the host's blocking threads
    for (let i = 0; i < count; i++) {
      await startRequestInPage(app.browser, `stall${i}`, { url: `http://127.0.0.1:${port}/stall/${i}` }, 100 + i);
    }
    await waitFor(() => held.stalled.length === count, { what: `${count} stalled requests at the server` });
    const db = 'sqlite:orvex-state.db';
    assert.deepEqual(await invokeInPage(app.browser, 'plugin:sql|load', { db }), { value: db });
    const answer = await invokeInPage(app.browser, 'plugin:sql|select', { db, query: 'SELECT count(*) AS n FROM kv', values: [] });
    assert.equal(typeof answer.value?.[0]?.n, 'number', JSON.stringify(answer));
    // Still stalled: the answer did not wait for them.
    for (let i = 0; i < count; i++) assert.equal((await requestState(app.browser, `stall${i}`)).outcome, null);
    while (held.stalled.length) held.stalled.shift()();
    for (let i = 0; i < count; i++) {
      const state = await waitFor(async () => {
        const now = await requestState(app.browser, `stall${i}`);
        return now.outcome ? now : null;
      }, { what: `stalled request ${i} released` });
      assert.equal(state.outcome, 'done');
    }
  });

  test('page SQL cannot attach files, vacuum into them, run pragmas or reach native pointers', async () => {
    const db = 'sqlite:orvex-state.db';
    assert.deepEqual(await invokeInPage(app.browser, 'plugin:sql|load', { db }), { value: db });
    const outside = path.join(app.profile.root, 'outside.db');
    const cases = [
      ['execute', `ATTACH DATABASE '${outside}' AS other`, 'sql: not allowed: ATTACH'],
      ['execute', `VACUUM INTO '${outside}'`, 'sql: not allowed: VACUUM'],
      ['select', "SELECT fts3_tokenizer('simple') AS pointer", 'sql: not allowed: function "fts3_tokenizer"'],
      ['execute', 'PRAGMA writable_schema = 1', 'sql: not allowed: pragma "writable_schema"'],
      ['select', "SELECT * FROM pragma_table_info('kv')", 'sql: not allowed: pragma "table_info"'],
    ];
    for (const [operation, query, failed] of cases) {
      assert.deepEqual(await invokeInPage(app.browser, `plugin:sql|${operation}`, { db, query, values: [] }), { failed }, query);
    }
    assert.equal(fs.existsSync(outside), false);
    // The key-value store's own statements still run.
    const set = 'INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3) ON CONFLICT(key) DO UPDATE SET value = $2, expires_at = $3';
    assert.equal((await invokeInPage(app.browser, 'plugin:sql|execute', { db, query: set, values: ['["guard"]', '1', null] })).value.rowsAffected, 1);
    assert.deepEqual(
      await invokeInPage(app.browser, 'plugin:sql|select', { db, query: 'SELECT value, expires_at FROM kv WHERE key = $1', values: ['["guard"]'] }),
      { value: [{ value: '1', expires_at: null }] },
    );
  });
});

describe('the development account service, from the page', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let app;
  let cloud;
  let scratch;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-devcloud-'));
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), autoApprove: false });
    app = await launchDriven({ env: cloud.settings });
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('a direct request reaches the https loopback origin that CLOUD_AUTH_URL names, and no other', async () => {
    const answer = await fetchInPage(app.browser, `${cloud.settings.CLOUD_AUTH_URL}/api/auth/jwks`);
    assert.equal(answer.failed, undefined);
    assert.equal(answer.events[0].data.status, 200);
    const body = Buffer.from(answer.events.filter((e) => e.event === 'chunk').flatMap((e) => e.data.bytes)).toString();
    assert.ok(Array.isArray(JSON.parse(body).keys), body);

    const { port } = new URL(cloud.settings.CLOUD_AUTH_URL);
    const other = `https://127.0.0.1:${Number(port) + 1}/api/auth/jwks`;
    assert.deepEqual(await fetchInPage(app.browser, other), { failed: `http: url not allowed: "${other}"`, events: [] });
  });
});
