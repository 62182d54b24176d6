// How the app ends and what it leaves behind, as a user meets it: quitting without a tray,
// the desktop's own Quit, a crash, a quit in the middle of a stream; and what the page may
// hand to the desktop or write to the log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  APP_ID,
  APP_OBJECT,
  childrenOf,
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


function runtimeOf(appPid) {
  return childrenOf(appPid).find((child) => child.name === 'qz-runtime');
}

describe('without a tray to show the status icon', () => {
  test('closing the window quits the app and stops its runtime', async () => {
    const app = launchPlain();
    try {
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing', ms: 20_000 });
      const runtime = await waitFor(() => runtimeOf(app.pid), { what: 'the runtime starting', ms: 60_000 });
      await xWindow('close');
      const { code } = await withTimeout(app.exited, 10_000, 'the app ending after the window closed');
      assert.equal(code, 0);
      await waitFor(() => !isAlive(runtime.pid), { what: 'the runtime ending', ms: 5_000 });
    } finally {
      await app.end();
    }
  });

  test('--hidden shows the window anyway, since nothing could bring it back', async () => {
    const app = launchPlain({ args: ['--hidden'] });
    try {
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing', ms: 20_000 });
    } finally {
      await app.end();
    }
  });
});

describe('with a tray', () => {
  let watcher;
  before(async () => {
    watcher = await startFakeWatcher();
  });
  after(async () => {
    await watcher?.stop();
  });

  test("the desktop's Quit (the app.quit action) ends the app", async () => {
    const app = launchPlain();
    try {
      await waitFor(() => watcher.registered().some((s) => s.includes(`-${app.pid}-`)), {
        what: 'the status icon registering',
        ms: 20_000,
      });
      await gdbusCall(APP_ID, APP_OBJECT, 'org.gtk.Actions.Activate', 'quit', '[]', '{}');
      const { code } = await withTimeout(app.exited, 10_000, 'the app ending after app.quit');
      assert.equal(code, 0);
    } finally {
      await app.end();
    }
  });
});

describe('a crash', () => {
  test('a killed app leaves no runtime behind and the next launch is healthy', async () => {
    const first = launchPlain();
    const starts = () => (first.profile.readLog().match(/qz-runtime auto-started \(keyless\)/g) ?? []).length;
    let second;
    try {
      const runtime = await waitFor(() => runtimeOf(first.pid), { what: 'the runtime starting', ms: 60_000 });
      await waitFor(() => starts() === 1, { what: 'the first runtime serving', ms: 60_000 });
      process.kill(first.pid, 'SIGKILL');
      await withTimeout(first.exited, 5_000, 'the app dying');
      await waitFor(() => !isAlive(runtime.pid), { what: 'the orphaned runtime ending', ms: 1_000, every: 20 });

      // The same profile again: its runtime gets the state directory.
      second = launchPlain({ env: first.profile.env });
      await waitFor(() => starts() === 2, { what: 'the second launch serving', ms: 60_000 });
      assert.doesNotMatch(first.profile.readLog(), /in use by another qz-runtime/);
    } finally {
      await second?.end();
      await first.end();
    }
  });
});

describe('the page and the desktop', () => {
  let app;
  let opened;
  before(async () => {
    app = await launchDriven({
      prepare(profile) {
        // A stand-in handler for mail and telephone links that records what it was given.
        opened = path.join(profile.root, 'opened.txt');
        const recorder = path.join(profile.root, 'record-uri');
        fs.writeFileSync(recorder, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
        const applications = path.join(profile.env.XDG_DATA_HOME, 'applications');
        fs.mkdirSync(applications, { recursive: true });
        fs.writeFileSync(
          path.join(applications, 'orvex-e2e-recorder.desktop'),
          `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n`,
        );
        fs.writeFileSync(
          path.join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
          '[Default Applications]\nx-scheme-handler/mailto=orvex-e2e-recorder.desktop\nx-scheme-handler/tel=orvex-e2e-recorder.desktop\n',
        );
      },
    });
    await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
  });
  after(async () => {
    await app?.end();
  });

  test('mail and telephone links go to the desktop; the page stays', async () => {
    await app.browser.execute(() => {
      for (const href of ['mailto:someone@example.test', 'tel:+15550100']) {
        const link = document.createElement('a');
        link.href = href;
        link.textContent = href;
        document.body.appendChild(link);
        link.click();
        link.remove();
      }
    });
    await waitFor(
      () => {
        try {
          const lines = fs.readFileSync(opened, 'utf8').trim().split('\n');
          return lines.length === 2 && lines;
        } catch {
          return false;
        }
      },
      { what: 'both links handed to the desktop' },
    ).then((lines) => assert.deepEqual(lines.sort(), ['mailto:someone@example.test', 'tel:+15550100']));
    assert.match(await app.browser.getUrl(), /^orvex:\/\/localhost\//);
  });

  test("the page's errors never reach the log file", async () => {
    const canary = 'sk-canary-page-error-7f3a';
    await app.browser.execute((canary) => {
      setTimeout(() => {
        throw new Error(`failed with ${canary}`);
      }, 0);
      Promise.reject(new Error(`rejected with ${canary}`));
      console.error(`console with ${canary}`);
    }, canary);
    await sleep(500);
    assert.doesNotMatch(app.profile.readLog(), new RegExp(canary));
  });
});

describe('quitting in the middle of a stream', () => {
  let server;
  let port;
  let sent = 0;
  before(async () => {
    // 50 MiB as fast as the socket takes it.
    server = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(50 << 20) });
      const block = Buffer.alloc(64 << 10, 0x61);
      let left = 50 << 20;
      const pump = () => {
        while (left > 0) {
          left -= block.length;
          sent += block.length;
          if (!response.write(block)) return response.once('drain', pump);
        }
        response.end();
      };
      pump();
      request.on('close', () => (left = 0));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
  });
  after(() => {
    server.closeAllConnections();
    server.close();
  });

  test('SIGTERM while a 50 MiB body streams to a slow page ends the process promptly', async () => {
    const app = await launchDriven();
    try {
      await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
      await app.browser.execute((port) => {
        const channel = new window.orvex.Channel();
        window.__chunks = 0;
        // A page that reads slowly: the host's send window fills and its sender waits.
        channel.onmessage = () => {
          const until = Date.now() + 2;
          while (Date.now() < until);
          window.__chunks++;
        };
        window.orvex
          .invoke('plugin:http|fetch', { req: { url: `http://127.0.0.1:${port}/big` }, onEvent: channel, rid: 7 })
          .catch((error) => (window.__fetchFailed = error.message));
      }, port);
      // The page reads slowly, so the host's send window fills and its sender waits; the
      // socket then fills too and the server stops at what the host has taken.
      await waitFor(() => sent > 4 << 20, { what: 'the stream flowing' }).catch(async (error) => {
        throw new Error(`${error.message}; fetch: ${await app.browser.execute(() => window.__fetchFailed)}`);
      });
      await sleep(1_000);
      process.kill(app.pid, 'SIGTERM');
      await waitFor(() => !isAlive(app.pid), { what: 'the app ending', ms: 5_000 });
    } finally {
      await app.end();
    }
  });
});

describe('a reload in the middle of a stream', () => {
  let server;
  let port;
  let open = 0;
  before(async () => {
    // A body that never ends: a small chunk every 50 ms.
    server = http.createServer((request, response) => {
      if (request.url === '/short') return response.end('short body');
      open++;
      response.writeHead(200, { 'Content-Type': 'text/plain' });
      const timer = setInterval(() => response.write('tick\n'), 50);
      request.on('close', () => {
        clearInterval(timer);
        open--;
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
  });
  after(() => {
    server.closeAllConnections();
    server.close();
  });

  test("the old page's transfer ends and the new page's channels hear only their own", async () => {
    const app = await launchDriven();
    try {
      await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API' });
      await app.browser.execute((port) => {
        const channel = new window.orvex.Channel();
        channel.onmessage = () => {};
        window.orvex.invoke('plugin:http|fetch', { req: { url: `http://127.0.0.1:${port}/endless` }, onEvent: channel, rid: 9 });
      }, port);
      await waitFor(() => open === 1, { what: 'the endless stream open' });
      await withTimeout(app.browser.refresh(), 20_000, 'reloading');
      await waitFor(() => app.browser.execute(() => Boolean(window.orvex)), { what: 'the page API after the reload' });
      await waitFor(() => open === 0, { what: "the old page's transfer ending", ms: 10_000 });
      const events = await app.browser.executeAsync((port, done) => {
        const seen = [];
        const channel = new window.orvex.Channel();
        channel.onmessage = (message) => seen.push(message.event);
        window.orvex
          .invoke('plugin:http|fetch', { req: { url: `http://127.0.0.1:${port}/short` }, onEvent: channel, rid: 10 })
          .then(() => setTimeout(() => done(seen), 300), (error) => done([error.message]));
      }, port);
      assert.deepEqual(events, ['started', 'chunk', 'finished']);
    } finally {
      await app.end();
    }
  });
});
