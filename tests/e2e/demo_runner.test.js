// `make run` with a display (scripts/demo): the stand-in and the app start together, the app
// reaches the stand-in's settings, and when the app exits the stand-in goes too and its port
// is free again. Demo build only (it needs port 8787).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { APP_ID, buildDir, childrenOf, isAlive, waitFor, withTimeout, xWindow } from './lib/harness.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const demo = process.env.ORVEX_DEPLOYMENT === 'demo';

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => (socket.end(), resolve(true)));
    socket.on('error', () => resolve(false));
  });
}

function environOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
}

describe('make run with a display', { skip: !demo && 'runs in the demo build only (ORVEX_DEPLOYMENT=demo)' }, () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-demo-run-'));
  after(() => fs.rmSync(profile, { recursive: true, force: true }));

  test('the app runs against the stand-in, and the stand-in ends with the app', { timeout: 120_000 }, async () => {
    assert.ok(process.env.DISPLAY, 'runs inside scripts/with-session, which gives it a display');
    const runner = spawn(path.resolve(here, '../../scripts/demo'), [buildDir], {
      env: { ...process.env, ORVEX_DEMO_PROFILE: profile },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    runner.stdout.on('data', (chunk) => (output += chunk));
    runner.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => runner.on('exit', (code) => resolve(code)));
    try {
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing', ms: 30_000 });
      const children = childrenOf(runner.pid);
      const devcloud = children.find((child) => child.name === 'orvex-devcloud');
      const app = children.find((child) => child.name === 'orvex');
      assert.ok(devcloud && app, `the stand-in and the app: ${JSON.stringify(children)}`);
      assert.ok(await portOpen(8787), 'the stand-in listens on 8787');
      const env = environOf(app.pid);
      assert.ok(env.includes('CLOUD_AUTH_URL=https://127.0.0.1:8787'), 'the app reaches the stand-in');
      assert.ok(env.includes(`ORVEX_EXTRA_CA_FILE=${path.join(profile, 'devcloud', 'ca.pem')}`), "the app trusts the stand-in's authority");
      assert.match(output, /keys beginning with "demo-"/);
      // The app's data goes to the demo's own folder.
      await waitFor(() => fs.existsSync(path.join(profile, 'state', APP_ID, 'logs', 'Orvex.log')), { what: 'the log in the demo folder' });

      // Without a tray, closing the window quits the app; the runner then stops the stand-in.
      await xWindow('close');
      assert.equal(await withTimeout(exited, 20_000, 'the runner ending after the app'), 0);
      await waitFor(() => !isAlive(devcloud.pid), { what: 'the stand-in ending', ms: 5_000 });
      assert.equal(await portOpen(8787), false);
    } finally {
      if (isAlive(runner.pid)) {
        for (const child of childrenOf(runner.pid)) process.kill(child.pid, 'SIGTERM');
        runner.kill('SIGTERM');
      }
    }
  });
});
