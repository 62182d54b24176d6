// The stand-ins a real-app test puts around the app: the account service and AI providers
// (orvex-devcloud) and the default web browser (browser_standin.js), plus screenshots.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { endProcess, waitFor, withTimeout } from './harness.js';

const here = path.dirname(new URL(import.meta.url).pathname);

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// Starts orvex-devcloud; answers { settings: { CLOUD_AUTH_URL, ORVEX_EXTRA_CA_FILE }, stop }.
// Without `autoApprove` its sign-in page waits for a person's answer.
export async function startDevcloud({ binary, stateDir, port = 0, args = [], autoApprove = true }) {
  if (port !== 0 && (await portTaken(port))) {
    throw new Error(`port ${port} is in use; the demo build reaches its stand-ins there, so nothing else may hold it`);
  }
  const child = spawn(binary, [...(autoApprove ? ['--auto-approve'] : []), '--port', String(port), '--state-dir', stateDir, ...args], {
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
  return { settings, output: () => output, stop: () => endProcess(child.pid) };
}

// Makes the browser stand-in the profile's default handler for web links; every page it
// visits is appended to `log` as one JSON line.
export function installBrowserStandin(profile) {
  const applications = path.join(profile.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, 'orvex-e2e-browser.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Browser stand-in',
      `Exec=${process.execPath} ${path.join(here, 'browser_standin.js')} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;', 'NoDisplay=true', ''].join('\n'),
  );
  fs.writeFileSync(
    path.join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=orvex-e2e-browser.desktop\nx-scheme-handler/http=orvex-e2e-browser.desktop\n',
  );
}

export function readBrowserLog(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

export const SMALLEST_WINDOW = [940, 600];

async function resize(browser, [width, height]) {
  await browser.setWindowSize(width, height);
  await waitFor(() => browser.execute((w) => window.innerWidth <= w, width), { what: `a ${width} px wide page`, ms: 5_000 });
}

// Saves `<name>-<w>x<h>.png` at both window sizes under `dir` (nothing when `dir` is unset),
// then leaves the window at the smallest size, where the tests drive the app. Answers the
// files written.
export async function screenshots(browser, dir, name) {
  if (!dir) return [];
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (const size of [SMALLEST_WINDOW, [1200, 820]]) {
    await resize(browser, size);
    // Let the resized page paint a few frames before the snapshot.
    await browser.executeAsync((done) => {
      let frames = 5;
      const next = () => (--frames > 0 ? requestAnimationFrame(next) : setTimeout(done, 200));
      requestAnimationFrame(next);
    });
    const file = path.join(dir, `${name}-${size[0]}x${size[1]}.png`);
    await browser.saveScreenshot(file);
    files.push(file);
  }
  await resize(browser, SMALLEST_WINDOW);
  return files;
}

/** Gives the app its smallest supported window. */
export function smallestWindow(browser) {
  return resize(browser, SMALLEST_WINDOW);
}
