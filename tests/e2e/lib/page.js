// Steps the real-app tests take inside the page: the automation hook's state store, a
// sign-in through the command surface, and reading a mail source on the sources screen.
import { waitFor } from './harness.js';

/** Calls the page's state store (`get`, `set`, ...): `{ value }` or `{ failed }`. */
export function storeCall(browser, op, ...args) {
  return browser.executeAsync((op, args, done) => {
    window.__ORVEX_AUTOMATION__.store[op](...args).then(
      (value) => done({ value: value ?? null }),
      (error) => done({ failed: `${error.name}: ${error.message}` }),
    );
  }, op, args);
}

/**
 * Signs in through the command surface (the account-service and browser stand-ins answer)
 * and reads the claims once "signed-in" is heard: `{ claims }` or `{ failed }`.
 */
export function signInByCommand(browser) {
  return browser.executeAsync((done) => {
    const timer = setTimeout(() => done({ failed: 'no "signed-in" within 20 s' }), 20_000);
    window.orvex
      .listen('signed-in', () => {
        clearTimeout(timer);
        window.__ORVEX_AUTOMATION__
          .refreshClaims()
          .then((claims) => done({ claims }), (error) => done({ failed: error.message }));
      })
      .then(() => window.orvex.invoke('auth_begin', { mode: 'signin' }))
      .catch((error) => done({ failed: error.message }));
  });
}

/** Records every text the ticker shows in `window.__tickerSeen`, however fast it counts. */
export function watchTicker(browser) {
  return browser.execute(() => {
    window.__tickerSeen = [];
    const note = () => {
      const row = document.querySelector('[data-row="threads"] .row-text')?.textContent ?? '';
      if (window.__tickerSeen.at(-1) !== row) window.__tickerSeen.push(row);
    };
    new MutationObserver(note).observe(document.querySelector('[data-ticker]'), { subtree: true, childList: true, characterData: true });
  });
}

/** Connects the source card `id` as a user would and waits until it has read or failed. */
export async function readSource(browser, id) {
  const connect = await browser.$(`[data-source="${id}"] [data-connect]`);
  await connect.waitForClickable({ timeout: 15_000 });
  await connect.click();
  return waitFor(async () => {
    const state = await browser.execute((id) => ({
      status: document.querySelector('[data-ticker-status]')?.textContent?.trim(),
      card: document.querySelector(`[data-source="${id}"]`)?.dataset.state,
      error: document.querySelector(`[data-source="${id}"] [data-error]`)?.textContent?.trim() ?? null,
    }), id);
    return state.card === 'connected' || state.error ? state : null;
  }, { what: `${id} read`, ms: 60_000 });
}
