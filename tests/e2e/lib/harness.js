// Launches the real app for a test: either driven by WebKitWebDriver (the app started by
// the driver with --automation) or plainly as a child process. Every launch gets its own
// HOME and XDG directories; every wait and every WebDriver call is bounded; the app is
// always ended by its process id.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
export const buildDir = process.env.ORVEX_BUILD_DIR ?? path.resolve(here, '../../../build/dev');
export const appBinary = path.join(buildDir, 'bin/orvex');
export const testsDir = path.join(buildDir, 'tests');
export const WINDOW_TITLE = 'Orvex';
// The build's application identifier, as its deployment header has it: the demo flavour has
// one of its own (its own profile folders, keychain items and D-Bus name).
export const APP_ID = fs
  .readFileSync(path.join(buildDir, 'generated/orvex/deployment.hpp'), 'utf8')
  .match(/app_id = "([^"]+)"/)[1];
export const APP_OBJECT = `/${APP_ID.replaceAll('.', '/')}`;
// The installed product's identifier, which a demo build must never share.
export const PRODUCT_APP_ID = JSON.parse(fs.readFileSync(path.resolve(here, '../../../cmake/deployment.json'), 'utf8')).appId;

// Sanitizer builds of the app: leaks in the GTK/WebKit stack are not ours to report here.
const sanitizerEnv = { ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1', UBSAN_OPTIONS: 'print_stacktrace=1' };

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `probe` until it answers a truthy value; fails after `ms`.
export async function waitFor(probe, { ms = 15_000, every = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(every);
  }
  throw new Error(`${what} not reached within ${ms} ms (last: ${JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fresh HOME and XDG directories for one launch.
export function freshProfile() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-'));
  const env = {};
  for (const [name, dir] of [
    ['HOME', 'home'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_STATE_HOME', 'state'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    env[name] = path.join(root, dir);
    fs.mkdirSync(env[name], { recursive: true });
  }
  return {
    root,
    env,
    logFile: path.join(env.XDG_STATE_HOME, APP_ID, 'logs', 'Orvex.log'),
    readLog() {
      try {
        return fs.readFileSync(this.logFile, 'utf8');
      } catch {
        return '';
      }
    },
    remove() {
      // A web process that outlives the app a moment can still be writing its shader cache.
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) {
        found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
      }
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Ends a process by its id: SIGTERM, then SIGKILL if it is still there after `graceMs`.
export async function endProcess(pid, graceMs = 5_000) {
  if (!pid || !isAlive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && isAlive(pid)) await sleep(50);
  if (isAlive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// Starts the app under WebKitWebDriver. Answers { browser, pid, profile, end }.
// `prepare(profile)` runs before the launch, to put files into the fresh profile. A given
// `profile` (from freshProfile) is used instead of a fresh one and kept at the end.
// With ORVEX_E2E_KEEP=1 the profile is kept too, with what the driver, the app and WebKit's
// processes wrote to stderr in `driver.stderr` beside it (the path is printed at the end).
export async function launchDriven({ args = [], env = {}, prepare, profile: given } = {}) {
  const profile = given ?? freshProfile();
  prepare?.(profile);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...sanitizerEnv, ...profile.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErrors = '';
  const keep = process.env.ORVEX_E2E_KEEP === '1';
  const stderrFile = keep ? fs.createWriteStream(path.join(profile.root, 'driver.stderr')) : null;
  driver.stderr.on('data', (chunk) => {
    driverErrors += chunk;
    stderrFile?.write(chunk);
  });
  const end = async () => {
    const app = childrenOf(driver.pid).find((child) => child.name === 'orvex');
    if (app) await endProcess(app.pid);
    await endProcess(driver.pid, 2_000);
    if (keep) {
      stderrFile.end();
      console.error(`profile kept: ${profile.root}`);
    } else if (!given) profile.remove();
  };
  try {
    await waitFor(
      () =>
        new Promise((resolve) => {
          const socket = net.connect(port, '127.0.0.1', () => {
            socket.end();
            resolve(true);
          });
          socket.on('error', () => resolve(false));
        }),
      { ms: 10_000, what: 'WebKitWebDriver listening' },
    );
    const browser = await withTimeout(
      remote({
        hostname: '127.0.0.1',
        port,
        path: '/',
        logLevel: 'error',
        connectionRetryTimeout: 30_000,
        connectionRetryCount: 0,
        waitforTimeout: 15_000,
        capabilities: {
          'wdio:enforceWebDriverClassic': true,
          'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation', ...args] },
        },
      }),
      60_000,
      'creating the WebDriver session',
    );
    const app = await waitFor(() => childrenOf(driver.pid).find((child) => child.name === 'orvex'), {
      what: 'the app process',
    });
    return { browser, pid: app.pid, profile, end };
  } catch (error) {
    await end();
    throw new Error(`${error.message}\nWebKitWebDriver said: ${driverErrors.slice(-2000)}`);
  }
}

// Starts the app as a plain child process. Answers { child, pid, profile, exited, end }.
// A given `profile` is used instead of a fresh one and kept at the end.
export function launchPlain({ args = [], env = {}, profile: given } = {}) {
  const profile = given ?? freshProfile();
  const child = spawn(appBinary, args, {
    env: { ...process.env, ...sanitizerEnv, ...profile.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    pid: child.pid,
    profile,
    exited,
    output: () => output,
    async end() {
      await endProcess(child.pid);
      if (!given) profile.remove();
    },
  };
}

export async function xWindow(command, title = WINDOW_TITLE) {
  const { stdout } = await run(path.join(testsDir, 'x_window'), [command, title], { timeout: 10_000 });
  return stdout.trim();
}

// Whether the session's keychain holds an item for `account` under the application `service`.
export async function keychainHolds(service, account) {
  try {
    await withTimeout(run('secret-tool', ['lookup', 'service', service, 'account', account]), 10_000, 'secret-tool lookup');
    return true;
  } catch (error) {
    if (error.code === 1) return false;
    throw error;
  }
}

export async function gdbusCall(dest, objectPath, method, ...args) {
  const { stdout } = await run(
    'gdbus',
    ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args],
    { timeout: 10_000 },
  );
  return stdout.trim();
}

// The stand-in status notifier watcher; resolves once it owns its name.
export async function startFakeWatcher() {
  const watcher = spawn(path.join(testsDir, 'fake_sni_watcher'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  watcher.stdout.on('data', (chunk) => (output += chunk));
  await waitFor(() => output.includes('ready'), { ms: 10_000, what: 'the stand-in watcher' });
  return {
    registered: () => [...output.matchAll(/^registered (\S+)$/gm)].map((match) => match[1]),
    stop: () => endProcess(watcher.pid, 1_000),
  };
}

// Calls a host command from the page; answers {value} or {failed}. (A result member named
// "error" would read to WebdriverIO as a WebDriver error.)
export function invokeInPage(browser, cmd, args) {
  return browser.executeAsync(
    (cmd, args, done) => {
      window.orvex.invoke(cmd, args).then(
        (value) => done({ value }),
        (error) => done({ failed: error.message }),
      );
    },
    cmd,
    args,
  );
}

// The stand-in notification service; resolves once it owns its name. `notified()` lists what
// it was sent, `send(line)` plays the user ("invoke <id> default" is a click on the
// notification, "close <id>" dismisses it) and resolves once the signal is out.
export async function startFakeNotificationServer() {
  const server = spawn(path.join(testsDir, 'fake_notification_server'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let output = '';
  server.stdout.on('data', (chunk) => (output += chunk));
  await waitFor(() => output.includes('ready'), { ms: 10_000, what: 'the stand-in notification service' });
  return {
    notified: () => [...output.matchAll(/^notify (.+)$/gm)].map((match) => JSON.parse(match[1])),
    async send(line) {
      const before = output.length;
      server.stdin.write(`${line}\n`);
      await waitFor(() => output.slice(before).includes(`done ${line}`), { ms: 5_000, what: `the stand-in doing "${line}"` });
    },
    stop: () => endProcess(server.pid, 1_000),
  };
}
