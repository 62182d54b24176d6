// Desktop notifications in the real app, against a stand-in notification service on the
// private session bus: what the page asks to show reaches the service with nothing but its
// own text, a click on the notification shows the hidden window on the notification's page,
// and a notification that was replaced or dismissed opens nothing. Then the briefing's own:
// with the real runtime's needs-me list, a briefing missed while the app was closed is
// shown once at the next start, with the count and the first item, and not after a restart.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  APP_ID, buildDir, endProcess, freePort, freshProfile, invokeInPage, launchDriven, sleep, startFakeNotificationServer, startFakeWatcher, waitFor, xWindow,
} from './lib/harness.js';
import { installBrowserStandin, startDevcloud } from './lib/standins.js';
import { signInByCommand, storeCall } from './lib/page.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const BRIEFING = { summary: '2 items need you today', body: 'You owe Ada the launch deck', route: '/briefing' };

describe('desktop notifications', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let scratch;
  let tray;
  let cloud;
  let profile;
  let app;
  let browser;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-notify-'));
    // A tray, so that closing the window hides it instead of leaving no way back.
    tray = await startFakeWatcher();
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), args: ['--email', 'ada@devcloud.test', '--name', 'Ada Lovelace'] });
    profile = freshProfile();
    installBrowserStandin(profile);
    app = await launchDriven({ env: { ...profile.env, ...cloud.settings } });
    browser = app.browser;
    await waitFor(() => browser.execute(() => Boolean(window.__ORVEX_AUTOMATION__) && document.activeElement?.id === 'main'), { what: 'the first screen' });
    // Past the set-up, as on any day after the reveal: the briefing route is open.
    assert.equal((await signInByCommand(browser)).failed, undefined);
    for (const step of ['welcome', 'register', 'identity', 'ai', 'sources', 'build']) {
      await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done');
    }
    await storeCall(browser, 'set', ['onboarding', 'revealed'], true);
    await browser.execute(() => location.assign('/settings'));
    await waitFor(() => browser.execute(() => location.pathname === '/settings' && document.querySelector('[data-settings]') !== null), { what: 'the settings' });
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    await tray?.stop();
    profile?.remove();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('without a notification service on the bus the page hears why, and the app goes on', async () => {
    assert.deepEqual(await invokeInPage(browser, 'show_notification', BRIEFING), { failed: 'no desktop notification service answered' });
    assert.deepEqual(await invokeInPage(browser, 'get_app_version', {}), { value: { build: '1', version: '0.2.0' } });
  });

  test('a click shows the hidden window on the briefing; a replaced or dismissed one opens nothing', async () => {
    const service = await startFakeNotificationServer();
    try {
      assert.deepEqual(
        await Promise.all([
          invokeInPage(browser, 'show_notification', { ...BRIEFING, route: 'https://example.com/' }),
          invokeInPage(browser, 'show_notification', { ...BRIEFING, summary: '' }),
        ]),
        [{ failed: 'refused: a notification opens a path of the app' }, { failed: 'refused: a notification needs a summary' }],
      );
      assert.deepEqual(await invokeInPage(browser, 'show_notification', BRIEFING), { value: null });
      const [first] = service.notified();
      // The page's two lines and the app's name and entry; nothing else of the user's.
      assert.deepEqual(first, {
        id: first.id, app_name: 'Orvex', replaces_id: 0, app_icon: APP_ID, summary: BRIEFING.summary, body: BRIEFING.body,
        actions: ['default', 'Open'], hints: ['desktop-entry'],
      });

      // Closing hides the window into the tray; a click on the notification brings it back.
      await xWindow('close');
      await waitFor(async () => (await xWindow('state')) === 'hidden', { what: 'the window hiding' });
      await service.send(`invoke ${first.id} default`);
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing' });
      await waitFor(() => browser.execute(() => location.pathname === '/briefing'), { what: 'the briefing route' });

      // The next notification takes the place of the first; a click on the old one is stale.
      await browser.execute(() => history.replaceState(null, '', '/settings'));
      assert.deepEqual(await invokeInPage(browser, 'show_notification', { ...BRIEFING, summary: '1 item needs you today' }), { value: null });
      const second = service.notified()[1];
      assert.equal(second.replaces_id, first.id);
      await service.send('invoke 999 default');
      await service.send(`close ${second.id}`);
      await service.send(`invoke ${second.id} default`);
      await sleep(500);
      assert.equal(await browser.execute(() => location.pathname), '/settings');
    } finally {
      await service.stop();
    }
  });
});

// Mail that leaves two commitments past their day on the briefing's fixed today (1 April
// 2024): one the owner made, one made to the owner.
const OWNER = { email: 'olive@owner.test', name: 'Olive Owner' };
const MAILBOX = [
  ['Olive Owner <olive@owner.test>', 'Ann Ash <ann@northwind.test>', 'Contract', 'Wed, 20 Mar 2024 09:00:00 -0000',
    "Hi Ann,\n\nThanks for the call. I'll send you the signed contract by Friday.\n\nBest,\nOlive"],
  ['Ann Ash <ann@northwind.test>', 'Olive Owner <olive@owner.test>', 'Budget', 'Thu, 21 Mar 2024 09:00:00 -0000',
    'Hi Olive,\n\nI will send you the revised budget by Monday 25 March.\n\nThanks,\nAnn Ash\nFinance Lead, Northwind'],
];

/** The local clock a minute ago, HH:MM: a briefing time that has just passed. */
function aMinuteAgo() {
  const moment = new Date(Date.now() - 60_000);
  return `${String(moment.getHours()).padStart(2, '0')}:${String(moment.getMinutes()).padStart(2, '0')}`;
}

/**
 * Runs the runtime on its own over `stateDir`, as the app would, and reads the mailbox into it
 * with the owner and the briefing's preferences. Answers the view's needs_me (null when this
 * runtime serves none).
 */
async function seedRuntime(stateDir, time) {
  const port = await freePort();
  const runtime = spawn(process.env.QZ_RUNTIME_BIN || path.join(buildDir, 'bin/qz-runtime'), [], {
    cwd: stateDir,
    env: { ...process.env, PORT: String(port), Q7_BIND: '127.0.0.1', Q7_STATE_DIR: stateDir },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const call = async (method, route, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  };
  const act = async (name, payload) => {
    const answer = await call('POST', '/api/act', { name, as_actor: 'owner', payload });
    assert.equal(answer.status, 'ok', `${name}: ${JSON.stringify(answer)}`);
    return answer;
  };
  try {
    await waitFor(() => call('GET', '/api/health').then((health) => health.status === 'ok', () => false), { what: 'the runtime', ms: 30_000 });
    if ((await call('GET', '/api/view')).needs_me === undefined) return null;
    const prospect = await act('create-prospect', { name: 'Mail', org: '', role: '', status: '' });
    await act('set-owner', OWNER);
    for (const [from, to, subject, date, body] of MAILBOX) {
      const raw = `From: ${from}\nTo: ${to}\nSubject: ${subject}\nDate: ${date}\n\n${body}`;
      await act('attach-artifact', { prospect_ref: prospect.result.created, raw_content: raw, label: subject });
    }
    await act('set-briefing-preferences', {
      days: 'Every day', time, work_start: '08:00', work_end: '18:30',
      rules: 'broken_commitment,blocked_project,one_on_one_prep,decision_needed,new_escalation', as_of: '2024-04-01',
    });
    assert.equal((await call('POST', '/api/recognize')).status, 'ok');
    return (await call('GET', '/api/view')).needs_me;
  } finally {
    await endProcess(runtime.pid);
  }
}

describe('the briefing notification', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let scratch;
  let tray;
  let service;
  let cloud;
  let profile;
  let stateDir;
  let needsMe;
  const time = aMinuteAgo();

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-briefing-'));
    stateDir = path.join(scratch, 'qz-state');
    fs.mkdirSync(stateDir);
    needsMe = await seedRuntime(stateDir, time);
    if (needsMe === null) return;
    tray = await startFakeWatcher();
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), args: ['--email', OWNER.email, '--name', OWNER.name] });
    profile = freshProfile();
    installBrowserStandin(profile);
    // The set-up as finished on an earlier day, with no runtime to read: the notifier has
    // nothing to decide on before the last briefing it handled is set back.
    const app = await launchDriven({ profile, env: { ...cloud.settings, QZ_RUNTIME_BIN: path.join(scratch, 'no-runtime') } });
    try {
      const { browser } = app;
      await waitFor(() => browser.execute(() => Boolean(window.__ORVEX_AUTOMATION__) && document.activeElement?.id === 'main'), { what: 'the first screen' });
      assert.equal((await signInByCommand(browser)).failed, undefined);
      for (const step of ['welcome', 'register', 'identity', 'ai', 'sources', 'build']) {
        await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done');
      }
      await storeCall(browser, 'set', ['onboarding', 'step', 'identity'], { user_name: OWNER.name, briefing_days: 'Every day', briefing_time: time });
      await storeCall(browser, 'set', ['onboarding', 'revealed'], true);
      await storeCall(browser, 'set', ['briefing', 'notified-day'], '2000-01-01');
    } finally {
      await app.end();
    }
    service = await startFakeNotificationServer();
  });
  after(async () => {
    await service?.stop();
    await cloud?.stop();
    await tray?.stop();
    profile?.remove();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('a briefing missed while the app was closed is shown once at the next start, and opens the briefing', async (t) => {
    if (needsMe === null) return t.skip('this runtime serves no needs_me');
    assert.ok(needsMe.items.length >= 1, JSON.stringify(needsMe));
    const app = await launchDriven({ profile, env: { ...cloud.settings, QZ_STATE_DIR: stateDir } });
    try {
      const [shown] = await waitFor(() => (service.notified().length > 0 ? service.notified() : null), { what: 'the notification', ms: 90_000 });
      const count = needsMe.items.length;
      assert.equal(shown.summary, `${count} ${count === 1 ? 'item needs' : 'items need'} you today`);
      assert.equal(shown.body, needsMe.items[0].reason);
      await xWindow('close');
      await waitFor(async () => (await xWindow('state')) === 'hidden', { what: 'the window hiding' });
      await service.send(`invoke ${shown.id} default`);
      await waitFor(async () => (await xWindow('state')) === 'visible', { what: 'the window showing' });
      await waitFor(() => app.browser.execute(() => location.pathname === '/briefing'), { what: 'the briefing route' });
    } finally {
      await app.end();
    }

    const again = await launchDriven({ profile, env: { ...cloud.settings, QZ_STATE_DIR: stateDir } });
    try {
      // The workspace has read the view, and with it the notifier has decided.
      await waitFor(() => again.browser.execute(() => location.pathname === '/' && document.querySelector('[data-nav-section]') !== null), { what: 'the workspace' });
      await sleep(3_000);
      assert.equal(service.notified().length, 1);
    } finally {
      await again.end();
    }
  });
});
