// The Licences dialog against a real loopback server standing where the host serves the page:
// the page's address is the server's, so the dialog's request for /licences.txt crosses a
// socket as it does in the app.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import LicencesDialog from './LicencesDialog.vue';

const NOTICES = 'Orvex 0.2.0: licences of the software in its front end\n\nvue 3.5.0\nLicence: MIT\n';

let server: http.Server;
let answer: { status: number; type: string; body: string };
let requests: string[];

beforeAll(async () => {
  server = http.createServer((request, response) => {
    requests.push(request.url ?? '');
    response.writeHead(answer.status, { 'content-type': answer.type }).end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(`http://127.0.0.1:${port}/settings`);
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  requests = [];
});
requests = [];

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 50 && !check(); i++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    await flushPromises();
  }
}

const dialog = () => document.querySelector<HTMLElement>('[data-licences-dialog]');

async function openDialog(): Promise<HTMLElement> {
  wrapper = mount(LicencesDialog, { attachTo: document.body });
  const trigger = wrapper.get('[data-licences]').element as HTMLButtonElement;
  trigger.focus();
  trigger.click();
  await until(() => dialog()?.querySelector('[data-licences-text], [data-licences-error]') != null);
  return trigger;
}

describe('the Licences dialog', () => {
  it('reads the notices when it opens, shows them, and gives focus back on Esc', async () => {
    answer = { status: 200, type: 'text/plain; charset=utf-8', body: NOTICES };
    const trigger = await openDialog();
    expect(trigger.textContent).toBe('Licences');
    expect(requests).toEqual(['/licences.txt']);
    expect(dialog()!.querySelector('h2')?.textContent).toBe('Licences');
    const text = dialog()!.querySelector('[data-licences-text]')!;
    expect([text.tagName, text.textContent]).toEqual(['PRE', NOTICES]);

    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => dialog() === null);
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    // It is no navigation: the page stays where it was.
    expect(location.pathname).toBe('/settings');
  });

  it.each([
    ['the page itself (the host’s answer to an unknown path)', { status: 200, type: 'text/html', body: '<!doctype html>' }],
    ['an error', { status: 404, type: 'text/plain', body: 'not found' }],
  ])('says the notices could not be loaded when the answer is %s, and closes with its button', async (_what, failing) => {
    answer = failing;
    const trigger = await openDialog();
    expect(dialog()!.querySelector('[data-licences-error]')?.textContent).toBe(
      'The licence notices couldn’t be loaded. Close this dialog and try again; if it keeps happening, the notices are also installed with Orvex.',
    );
    expect(dialog()!.querySelector('[data-licences-text]')).toBeNull();

    dialog()!.querySelector<HTMLButtonElement>('[data-licences-close]')!.click();
    await until(() => dialog() === null);
    expect(document.activeElement).toBe(trigger);

    // Opening again asks again.
    answer = { status: 200, type: 'text/plain', body: NOTICES };
    trigger.click();
    await until(() => dialog()?.querySelector('[data-licences-text]') != null);
    expect(dialog()!.querySelector('[data-licences-text]')?.textContent).toBe(NOTICES);
  });
});
