// Starts a built qz-runtime in a throwaway state folder on a free loopback port, the way the
// host does (PORT, Q7_BIND, Q7_STATE_DIR, an access key, a lifeline pipe so it ends with this
// process), and talks to its HTTP API.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The largest resident set the process has had, in KiB, or null when it cannot be read. */
function peakRssKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('VmHWM:'));
    return line ? Number(line.replace(/\D+/g, '')) : null;
  } catch {
    return null;
  }
}

export async function startRuntime(binary) {
  const folder = mkdtempSync(join(tmpdir(), 'orvex-recognition-'));
  const port = await freePort();
  const key = randomBytes(24).toString('hex');
  const env = { ...process.env, PORT: String(port), Q7_BIND: '127.0.0.1', Q7_STATE_DIR: join(folder, 'state') };
  for (const name of ['MINIMAX_API_KEY', 'QZ_MINIMAX_URL', 'QZ_START_GATE']) delete env[name];
  env.QZ_ACCESS_KEY = key;
  // Descriptor 3 is the lifeline: the runtime ends when this process does.
  env.QZ_LIFELINE_FD = '3';
  const stderrPath = join(folder, 'runtime.stderr');
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', openSync(stderrPath, 'w'), 'pipe'] });
  let exited = null;
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve((exited = code ?? signal))));
  const spawnError = new Promise((resolve) => child.once('error', (error) => resolve(error)));
  const base = `http://127.0.0.1:${port}`;

  async function request(method, path, body) {
    const init = { method, headers: { 'X-Qz-Access-Key': key } };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(base + path, init);
    const answer = await response.text();
    try {
      return { status: response.status, body: JSON.parse(answer) };
    } catch {
      return { status: response.status, body: { error: answer } };
    }
  }

  const runtime = {
    pid: child.pid,
    folder,
    get: (path) => request('GET', path),
    post: (path, body) => request('POST', path, body),
    act: async (name, payload) => (await request('POST', '/api/act', { name, as_actor: 'owner', payload })).body,
    peakRssKib: () => peakRssKib(child.pid),
    stderr: () => readFileSync(stderrPath, 'utf8'),
    async stop() {
      if (exited === null) {
        child.kill('SIGTERM');
        await Promise.race([exit, sleep(5000)]);
        if (exited === null) child.kill('SIGKILL');
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };

  // Ready once health answers "ok".
  const deadline = Date.now() + 20_000;
  for (;;) {
    const failed = await Promise.race([spawnError, sleep(0).then(() => null)]);
    if (failed) {
      rmSync(folder, { recursive: true, force: true });
      throw new Error(`cannot start ${binary}: ${failed.message}`);
    }
    if (exited !== null) {
      const why = runtime.stderr().trim().split('\n').slice(-3).join(' | ');
      await runtime.stop();
      throw new Error(`${binary} exited (${exited}) before it was ready: ${why}`);
    }
    try {
      const health = await runtime.get('/api/health');
      if (health.body?.status === 'ok') return runtime;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > deadline) {
      await runtime.stop();
      throw new Error(`${binary} did not answer health in 20 s`);
    }
    await sleep(100);
  }
}
