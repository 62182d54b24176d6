// Desktop notifications in the real app, against a stand-in notification service on the
// private session bus: what the page asks to show reaches the service with nothing but its
// own text, a click on the notification shows the hidden window on the notification's page,
// and a notification that was replaced or dismissed opens nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_ID, freshProfile, invokeInPage, launchDriven, sleep, startFakeNotificationServer, startFakeWatcher, waitFor, xWindow } from './lib/harness.js';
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
