// The workspace screens in the real app against the real qz-runtime: signed in through the
// account-service stand-in and past the reveal, with the runtime's event log seeded with a
// small workspace (people, an organisation, a project with its facts, commitments and two
// conflicts). The navigation reaches every screen; a knowledge list opens a record, an
// operation on it changes the runtime and the list shows the change; the review queue
// resolves both conflicts; the settings show the account and the Licences dialog.
// Set ORVEX_E2E_SHOTS to a folder to save screenshots at 940 × 600 and 1200 × 820.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshProfile, launchDriven, waitFor } from './lib/harness.js';
import { installBrowserStandin, screenshots, smallestWindow, startDevcloud } from './lib/standins.js';
import { storeCall, signInByCommand } from './lib/page.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const shotsDir = process.env.ORVEX_E2E_SHOTS;
// WebKit's snapshot crashes the web process when compositing is off (as scripts/with-session
// sets it); screenshots are taken with it on.
const shotEnv = shotsDir ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {};
const EMAIL = 'ada@devcloud.test';

// The runtime's event log: what it would have recognised from a few messages.
function seedLog() {
  const put = (kind, record) => ({ ev: 'put', kind, record });
  const fact = (n, attribute, value, text, quote, span) =>
    put('facts', {
      fact_ref: `fact:artifact-00000${n}:${span[0]}:${attribute}`, article_ref: 'atlas-launch', attribute, value, text,
      authored: false, actor: '', source_file: `thread-${n}.eml`, span, quote,
    });
  return [
    { ev: 'catalogue', runtime: 'qz-runtime', version: 1, lists: ['prospects', 'identities', 'organisations', 'articles', 'commitments', 'conflicts'] },
    { ev: 'actor', actor_ref: 'owner', name: 'Owner' },
    put('identities', { identity_ref: 'person:ada@example.test', name: 'Ada Lovelace', email: 'ada@example.test', org: 'Analytical', role: 'Engineer', involved_in: ['Atlas launch'], source_file: 'thread-1.eml' }),
    put('identities', { identity_ref: 'person:grace@example.test', name: 'Grace Hopper', email: 'grace@example.test', org: 'Analytical', role: '', involved_in: ['Atlas launch'], source_file: 'thread-2.eml' }),
    put('organisations', { organisation_ref: 'org:example.test', name: 'Analytical', domain: 'example.test', people: ['Ada Lovelace', 'Grace Hopper'] }),
    put('articles', { article_ref: 'atlas-launch', slug: 'atlas-launch', title: 'Atlas launch', sources: ['thread-1.eml', 'thread-2.eml'], people: ['Ada Lovelace', 'Grace Hopper'] }),
    fact(1, 'launch-date', '2027-05-03', 'Launch is on May 3', 'we launch on May 3', [120, 139]),
    fact(2, 'launch-date', '2027-06-14', 'Launch is on June 14', 'launch moves to June 14', [48, 71]),
    fact(1, 'budget', '40000', 'Budget is 40,000', 'the budget is 40,000', [200, 220]),
    fact(2, 'budget', '55000', 'Budget is 55,000', 'we now have 55,000', [90, 108]),
    put('commitments', { commitment_ref: 'commitment:artifact-000001:300', who: 'Ada Lovelace', what: 'Send the launch deck', to: 'Grace Hopper', due: '2027-04-20', status: 'open', article_ref: 'atlas-launch', source_file: 'thread-1.eml', span: [300, 330], quote: 'I will send the deck by the 20th' }),
    ...['launch-date', 'budget'].map((attribute, i) =>
      put('conflicts', {
        conflict_ref: `conflict:fact:artifact-000002:${i === 0 ? 48 : 90}:${attribute}`, neighbor_article: 'Atlas launch', article_ref: 'atlas-launch', attribute,
        authored_claim: i === 0 ? 'Launch is on May 3' : 'Budget is 40,000', contradicting_quote: i === 0 ? 'launch moves to June 14' : 'we now have 55,000',
        standing_fact_ref: `fact:artifact-000001:${i === 0 ? 120 : 200}:${attribute}`, contradicting_fact_ref: `fact:artifact-000002:${i === 0 ? 48 : 90}:${attribute}`,
        source_file: 'thread-2.eml', span: i === 0 ? [48, 71] : [90, 108], quote: i === 0 ? 'launch moves to June 14' : 'we now have 55,000', status: 'open',
      })),
  ].map((line) => JSON.stringify(line)).join('\n') + '\n';
}

const run = (browser, fn, ...args) => browser.execute(fn, ...args);
const text = (browser, selector) => run(browser, (s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const texts = (browser, selector) => run(browser, (s) => [...document.querySelectorAll(s)].map((node) => node.textContent.trim()), selector);
const focused = (browser) =>
  run(browser, () => {
    const node = document.activeElement;
    return node ? { id: node.id, tag: node.tagName, text: node.textContent.trim().slice(0, 60), data: { ...node.dataset } } : null;
  });

// Clicks as a user does: WebDriver's own click on the element.
async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 10_000 });
  await element.click();
}

async function settledOn(browser, pathname, probe = '#main') {
  return waitFor(
    () => run(browser, (want, probe) => location.pathname === want && Boolean(document.querySelector(probe)), pathname, probe),
    { what: `the page settled on ${pathname} with ${probe}` },
  );
}

describe('the workspace in the real app', { skip: !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set' }, () => {
  let scratch;
  let cloud;
  let profile;
  let app;
  let browser;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-e2e-workspace-'));
    const stateDir = path.join(scratch, 'qz-state');
    fs.mkdirSync(stateDir);
    fs.writeFileSync(path.join(stateDir, 'log.jsonl'), seedLog());
    cloud = await startDevcloud({ binary: devcloudBinary, stateDir: path.join(scratch, 'devcloud'), args: ['--email', EMAIL, '--name', 'Ada Lovelace', '--org', 'Analytical'] });
    profile = freshProfile();
    installBrowserStandin(profile);
    app = await launchDriven({
      env: { ...profile.env, ...cloud.settings, ...shotEnv, QZ_STATE_DIR: stateDir, ORVEX_E2E_BROWSER_LOG: path.join(scratch, 'browser.jsonl') },
    });
    browser = app.browser;
    await waitFor(() => run(browser, () => Boolean(window.__ORVEX_AUTOMATION__) && document.activeElement?.id === 'main'), { what: 'the first screen' });

    const signedIn = await signInByCommand(browser);
    assert.equal(signedIn.failed, undefined);
    for (const step of ['welcome', 'register', 'identity', 'ai', 'sources', 'build']) {
      assert.deepEqual(await storeCall(browser, 'set', ['onboarding', 'progress', step], 'done'), { value: null });
    }
    await storeCall(browser, 'set', ['onboarding', 'step', 'identity'], { user_name: 'Ada Lovelace', user_role: 'Engineer' });
    await storeCall(browser, 'set', ['onboarding', 'revealed'], true);
    await smallestWindow(browser);
    await run(browser, () => location.assign('/'));
    await settledOn(browser, '/', '[data-project-card]');
  });
  after(async () => {
    await app?.end();
    await cloud?.stop();
    profile?.remove();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the home screen: navigation from the runtime’s view and the projects with their grounding', async () => {
    assert.equal(await text(browser, 'h1'), 'Projects');
    assert.deepEqual(await texts(browser, '[data-nav-section] h2'), ['Workspace', 'Knowledge', 'Manage']);
    // Commitments have a screen of their own under Workspace, not a generic list here.
    assert.deepEqual(await texts(browser, '[data-nav-section="Knowledge"] [data-nav]'), ['Prospects', 'Identities', 'Organisations']);
    assert.match(await text(browser, '[data-route="/review"] [data-nav-badge]'), /^2\b/);
    assert.equal(await text(browser, '[aria-current="page"]'), 'Projects');
    assert.equal(await text(browser, '[data-workspace-line]'), 'Ada’s workspace');
    assert.equal(await text(browser, '[data-initials]'), 'AL');

    assert.deepEqual(await texts(browser, '[data-project-card] h2'), ['Atlas launch']);
    const facts = await run(browser, () => [...document.querySelectorAll('[data-fact]')].map((fact) => [...fact.querySelectorAll('p')].map((p) => p.textContent.trim())));
    assert.deepEqual(facts[0], ['Launch is on May 3', 'thread-1.eml · [120–139]', '“we launch on May 3”']);
    assert.equal(facts.length, 4);
    await screenshots(browser, shotsDir, 'workspace-projects');
  });

  test('a knowledge list, a record, and an operation that changes the runtime', async () => {
    await click(browser, '[data-route="/cap/identities"]');
    await settledOn(browser, '/cap/identities', '[data-cap-card]');
    assert.equal(await text(browser, 'h1'), 'Identities');
    assert.deepEqual(await run(browser, () => [...document.querySelectorAll('[data-cap-card]')].map((card) => card.dataset.capId)), [
      'person:ada@example.test', 'person:grace@example.test',
    ]);
    assert.equal(await text(browser, '[data-cap-new]'), 'New Identity');
    await screenshots(browser, shotsDir, 'workspace-list');

    // By keyboard alone: from the screen area, Tab reaches "New Identity", then the list (one
    // stop); the arrow keys move between cards and Enter opens one.
    assert.equal((await focused(browser)).id, 'main');
    await browser.keys('Tab');
    assert.equal((await focused(browser)).data.capNew, 'create-identity');
    await browser.keys('Tab');
    assert.equal((await focused(browser)).data.capId, 'person:ada@example.test');
    await browser.keys('ArrowDown');
    assert.equal((await focused(browser)).data.capId, 'person:grace@example.test');
    await browser.keys('Enter');
    await settledOn(browser, '/cap/identities', '[data-cap-detail]');
    assert.equal(await text(browser, '[data-cap-detail] h2'), 'Grace Hopper');
    assert.equal((await focused(browser)).id, 'cap-detail-title');
    assert.deepEqual(await texts(browser, '[data-cap-provenance] dt'), ['Source File:']);
    assert.deepEqual(await texts(browser, '[data-cap-detail] [data-cap-chip]'), ['Atlas launch']);
    await screenshots(browser, shotsDir, 'workspace-detail');

    await click(browser, '[data-cap-op="edit-identity"]');
    await settledOn(browser, '/cap/identities', '[data-cap-form="edit-identity"]');
    assert.deepEqual(await run(browser, () => [...document.querySelectorAll('[data-cap-form] input[type="hidden"]')].map((input) => [input.name, input.value])), [
      ['identity_ref', 'person:grace@example.test'],
    ]);
    const field = await browser.$('input[name="role"]');
    assert.equal(await field.isFocused(), false, 'the first field is "name"');
    assert.equal((await focused(browser)).tag, 'INPUT');
    await field.setValue('Rear Admiral');
    await screenshots(browser, shotsDir, 'workspace-form');
    await click(browser, '[data-cap-submit]');

    // The list comes back with the record changed in the runtime, and focus on its heading.
    await waitFor(
      () => text(browser, '[data-cap-id="person:grace@example.test"]').then((card) => card?.includes('Role: Rear Admiral')),
      { what: 'the edited record in the list' },
    );
    assert.equal((await focused(browser)).id, 'screen-title');

    // A record made through the list's New button.
    await click(browser, '[data-cap-new]');
    await settledOn(browser, '/cap/identities', '[data-cap-form="create-identity"]');
    for (const [name, value] of [['name', 'Katherine Johnson'], ['email', 'kj@example.test'], ['org', 'Analytical'], ['role', 'Mathematician']]) {
      await (await browser.$(`[data-cap-form] input[name="${name}"]`)).setValue(value);
    }
    await click(browser, '[data-cap-submit]');
    await waitFor(() => texts(browser, '[data-cap-card] h2').then((titles) => titles.includes('Katherine Johnson')), { what: 'the new record in the list' });

    // The runtime refuses an empty name; the form stays with its text and says why.
    await click(browser, '[data-cap-new]');
    await (await browser.$('[data-cap-form] input[name="email"]')).setValue('nobody@example.test');
    await click(browser, '[data-cap-submit]');
    await waitFor(() => text(browser, '[data-cap-error]'), { what: 'the refusal' });
    assert.equal(await text(browser, '[data-cap-error]'), 'create-identity: input "name" is empty');
    assert.equal(await run(browser, () => document.querySelector('[data-cap-form] input[name="email"]').value), 'nobody@example.test');
    await click(browser, '[data-cap-cancel]');
    assert.equal((await focused(browser)).data.capNew, 'create-identity');
  });

  test('the review queue resolves both conflicts', async () => {
    await click(browser, '[data-route="/review"]');
    await settledOn(browser, '/review', '[data-conflict-card]');
    assert.equal(await text(browser, 'h1'), 'Review');
    const refs = await run(browser, () => [...document.querySelectorAll('[data-conflict-card]')].map((card) => card.dataset.conflictRef));
    assert.equal(refs.length, 2);
    await screenshots(browser, shotsDir, 'workspace-review');

    // Uphold the first: it leaves the queue and focus moves to the other.
    await click(browser, `[data-conflict-ref="${refs[0]}"] [data-uphold]`);
    await waitFor(() => run(browser, () => document.querySelectorAll('[data-conflict-card]').length === 1), { what: 'the upheld conflict gone' });
    assert.equal((await focused(browser)).data.conflictRef, refs[1]);
    assert.match(await text(browser, '[data-route="/review"]'), /^Review\s*1\b/);

    // Supersede the second with a correction: the runtime records and completes it.
    const value = await browser.$(`[data-conflict-ref="${refs[1]}"] [data-supersede-value]`);
    await value.setValue('Budget is 55,000');
    await click(browser, `[data-conflict-ref="${refs[1]}"] [data-supersede]`);
    await waitFor(() => text(browser, '[data-empty-state]').then((note) => note === 'Empty queue — nothing to review.'), { what: 'the empty queue' });
    assert.equal((await focused(browser)).id, 'screen-title');
    assert.equal(await run(browser, () => document.querySelector('[data-route="/review"] [data-nav-badge]')), null);
    await screenshots(browser, shotsDir, 'workspace-review-empty');

    // The correction reached the project's grounding.
    await click(browser, '[data-route="/projects"]');
    await settledOn(browser, '/projects', '[data-project-card]');
    const facts = await run(browser, () => [...document.querySelectorAll('[data-fact]')].map((fact) => [...fact.querySelectorAll('p')].slice(0, 2).map((p) => p.textContent.trim())));
    assert.deepEqual(facts[2], ['Budget is 55,000', 'authored · owner · [200–220]']);
  });

  test('the paths without a screen keep the frame', async () => {
    for (const [route, title] of [['/synthesis', 'Synthesis'], ['/chat', 'Chat']]) {
      await click(browser, `[data-route="${route}"]`);
      await settledOn(browser, route, '[data-placeholder]');
      assert.equal(await text(browser, 'h1'), title);
      assert.equal(await text(browser, '[aria-current="page"]'), title);
    }
    await screenshots(browser, shotsDir, 'workspace-placeholder');
    await run(browser, () => history.pushState(null, '', '/nowhere/at-all'));
    await run(browser, () => window.dispatchEvent(new PopStateEvent('popstate')));
    await settledOn(browser, '/nowhere/at-all', '[data-placeholder]');
    assert.equal(await text(browser, 'h1'), 'Nowhere');
  });

  test('settings: the account, and the licences in a dialog that gives focus back', async () => {
    await click(browser, '[data-route="/settings"]');
    await settledOn(browser, '/settings', '[data-account-panel]');
    assert.deepEqual(await texts(browser, '[data-account-panel] dd'), [EMAIL, 'Analytical']);
    assert.equal(await text(browser, '[data-version]'), 'Orvex 0.2.0');
    await screenshots(browser, shotsDir, 'workspace-settings');

    // The development server has no notices (they are made by the build); the page says so.
    const served = await browser.executeAsync((done) => {
      fetch('/licences.txt').then((r) => done((r.headers.get('content-type') ?? '').startsWith('text/plain')), () => done(false));
    });
    await (await browser.$('[data-licences]')).click();
    const shown = await waitFor(
      () => run(browser, () => document.querySelector('[data-licences-text]')?.textContent ?? document.querySelector('[data-licences-error]')?.textContent ?? null),
      { what: 'the notices or their failure' },
    );
    if (served) assert.match(shown, /^Orvex 0\.2\.0: licences of the software in its front end\n/);
    else assert.match(shown, /^The licence notices couldn’t be loaded\./);
    await screenshots(browser, shotsDir, 'workspace-licences');
    await browser.keys('Escape');
    await waitFor(() => run(browser, () => document.querySelector('[data-licences-dialog]') === null), { what: 'the dialog closed' });
    assert.equal((await focused(browser)).data.licences, '');
    assert.equal(await run(browser, () => location.pathname), '/settings');
  });
});
