// The sign-in card, stand-alone at /login and inside the account step, with the host's
// "signed-in" event and the account session stood in for.
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLAIMS_CACHE_KEY } from '../account/claims';
import { PlatformError } from '../platform/errors';
import { platform } from '../platform/index';
import { deferred, mountApp, storeWith, type MountedApp } from '../test_support/mount_app';
import { pageLoader } from '../ui/page_load';

const account = vi.hoisted(() => ({
  createFails: false,
  refreshed: null as Record<string, unknown> | null,
  cached: null as Record<string, unknown> | null,
  signOut: null as unknown as import('vitest').Mock<() => Promise<void>>,
  refreshClaims: null as unknown as import('vitest').Mock<() => Promise<unknown>>,
}));

vi.mock('../account/session_instance', () => ({
  getAccountSession: async () => {
    if (account.createFails) throw new Error('cloud auth URL is not configured');
    return { signOut: account.signOut, refreshClaims: account.refreshClaims, claims: () => account.cached };
  },
}));

const CLAIMS = { sub: 'acct_1', email: 'ada@example.test', org: null, ent: {}, iss: 'x', aud: 'tolvan-gate', iat: 1, exp: 2 };

let app: MountedApp | null = null;
let fireSignedIn: () => void;
let unsubscribed: number;

beforeEach(() => {
  account.createFails = false;
  account.refreshed = CLAIMS;
  account.cached = null;
  account.signOut = vi.fn(async () => {});
  account.refreshClaims = vi.fn(async () => {
    account.cached = account.refreshed;
    return account.refreshed;
  });
  unsubscribed = 0;
  fireSignedIn = () => {
    throw new Error('nobody listens to "signed-in"');
  };
  vi.spyOn(platform, 'onSignedIn').mockImplementation((callback) => {
    fireSignedIn = callback;
    return async () => {
      unsubscribed++;
    };
  });
});

afterEach(() => {
  app?.unmount();
  app = null;
  localStorage.clear();
});

const card = () => app!.wrapper.get('[data-phase]');
const button = (action: string) => app!.wrapper.get<HTMLButtonElement>(`[data-action="${action}"]`);

async function signedIn(): Promise<void> {
  fireSignedIn();
  await flushPromises();
}

describe('the sign-in card at /login', () => {
  beforeEach(async () => {
    app = await mountApp('/login');
  });

  it('starts in the entry phase with its title, text and two buttons', () => {
    expect(card().attributes('data-phase')).toBe('entry');
    expect(card().get('h1').text()).toBe('Orvex');
    expect(card().text()).toContain('Sign in or create an account to get started.');
    expect(button('signin').text()).toBe('Sign in');
    expect(button('signup').text()).toBe('Sign up');
  });

  it.each([
    ['signin', 'signin'],
    ['signup', 'signup'],
  ] as const)('"%s" opens the account page once, with both buttons disabled meanwhile', async (action, mode) => {
    const opening = deferred();
    const startLogin = vi.spyOn(platform, 'startLogin').mockReturnValue(opening.promise);
    await button(action).trigger('click');
    await button(action).trigger('click');
    await button(action === 'signin' ? 'signup' : 'signin').trigger('click');
    expect(startLogin.mock.calls).toEqual([[mode]]);
    expect(button('signin').element.disabled).toBe(true);
    expect(button('signup').element.disabled).toBe(true);
    opening.resolve();
    await flushPromises();
    expect(button('signin').element.disabled).toBe(false);
  });

  it.each([
    ['signin', new PlatformError('transport', 'transport: no default browser'), "Couldn't open the sign-in page: transport: no default browser"],
    ['signup', new Error(''), "Couldn't open the sign-up page. Check your connection and try again."],
    ['signin', undefined, "Couldn't open the sign-in page. Check your connection and try again."],
  ] as const)('"%s" failing with %o shows and focuses the alert', async (action, failure, text) => {
    vi.spyOn(platform, 'startLogin').mockRejectedValue(failure);
    await button(action).trigger('click');
    await flushPromises();
    const alert = app!.wrapper.get('[data-signin-error]');
    expect(alert.text()).toBe(text);
    expect(alert.attributes('role')).toBe('alert');
    expect(document.activeElement).toBe(alert.element);
    // The next attempt clears it.
    vi.spyOn(platform, 'startLogin').mockResolvedValue();
    await button(action).trigger('click');
    expect(alert.text()).toBe('');
  });

  it('when sign-in finishes, shows who is signed in and moves focus to that heading', async () => {
    button('signin').element.focus();
    await signedIn();
    expect(card().attributes('data-phase')).toBe('signed-in');
    expect(card().get('h1').text()).toBe("You're signed in");
    expect(card().text()).toContain('Signed in as ada@example.test');
    expect(card().get('[data-account-email]').attributes('title')).toBe('ada@example.test');
    expect(document.activeElement).toBe(card().get('h1').element);
  });

  it('when the claims cannot be fetched, says so in the entry phase and waits for the next notice', async () => {
    account.refreshed = null;
    await signedIn();
    expect(card().attributes('data-phase')).toBe('entry');
    const alert = app!.wrapper.get('[data-signin-error]');
    expect(alert.text()).toBe("Couldn't complete sign-in. Check your connection and try again.");
    expect(document.activeElement).toBe(alert.element);
    account.refreshed = CLAIMS;
    await signedIn();
    expect(card().attributes('data-phase')).toBe('signed-in');
    expect(app!.wrapper.get('[data-signin-error]').text()).toBe('');
  });

  it('"Continue to Orvex" loads "/" as a new page', async () => {
    const load = vi.spyOn(pageLoader, 'load').mockImplementation(() => {});
    await signedIn();
    await button('continue').trigger('click');
    expect(load.mock.calls).toEqual([['/']]);
  });

  it('stops listening when it goes away', async () => {
    app!.unmount();
    app = null;
    await flushPromises();
    expect(unsubscribed).toBe(1);
  });
});

describe('"/login#signout"', () => {
  it('signs out once and leaves the address as /login', async () => {
    app = await mountApp('/login#signout');
    await flushPromises();
    expect(account.signOut).toHaveBeenCalledTimes(1);
    expect(app.router.currentRoute.value.fullPath).toBe('/login');
    // Coming back to the card does not sign out again.
    await app.router.push('/welcome');
    await app.router.push('/login');
    await flushPromises();
    expect(account.signOut).toHaveBeenCalledTimes(1);
    expect(card().attributes('data-phase')).toBe('entry');
  });

  it('a failed sign-out (the session secret stays) is shown in the assertive alert', async () => {
    account.signOut.mockRejectedValue(new PlatformError('transport', 'transport: keychain locked'));
    app = await mountApp('/login#signout');
    await flushPromises();
    expect(app.router.currentRoute.value.fullPath).toBe('/login');
    const alert = app.wrapper.get('[data-signin-error]');
    expect(alert.text()).toBe('Couldn’t sign out — your session is still stored on this computer. Try signing out again.');
    expect(alert.attributes('aria-live')).toBe('assertive');
    expect(document.activeElement).toBe(alert.element);
  });

  it('listens for a sign-in from the start, and keeps Sign in and Sign up disabled until the sign-out ends', async () => {
    const held = deferred();
    account.signOut.mockReturnValue(held.promise);
    app = await mountApp('/login#signout');
    await flushPromises();
    expect(platform.onSignedIn).toHaveBeenCalledTimes(1);
    for (const action of ['signin', 'signup']) expect(app.wrapper.get<HTMLButtonElement>(`[data-action="${action}"]`).element.disabled).toBe(true);
    held.resolve();
    await flushPromises();
    for (const action of ['signin', 'signup']) expect(app.wrapper.get<HTMLButtonElement>(`[data-action="${action}"]`).element.disabled).toBe(false);
  });

  it('without an account service still forgets the cached claims', async () => {
    account.createFails = true;
    localStorage.setItem(CLAIMS_CACHE_KEY, JSON.stringify({ claims: CLAIMS, cachedAt: 1 }));
    app = await mountApp('/login#signout');
    await flushPromises();
    expect(localStorage.getItem(CLAIMS_CACHE_KEY)).toBeNull();
  });

  it('leaves other fragments alone', async () => {
    app = await mountApp('/login#later');
    await flushPromises();
    expect(account.signOut).not.toHaveBeenCalled();
  });
});

describe('the account step', () => {
  it('records the account e-mail once and goes on to the identity step', async () => {
    app = await mountApp('/register', { kv: await storeWith(['welcome']) });
    expect(app.wrapper.get('h1').text()).toBe('Create your account');
    expect(card().get('h2').text()).toBe('Orvex');
    await signedIn();
    const set = vi.spyOn(app.kv, 'set');
    await button('continue').trigger('click');
    await button('continue').trigger('click');
    await flushPromises();
    expect(set.mock.calls.filter(([key]) => key.join('/') === 'onboarding/step/register')).toEqual([
      [['onboarding', 'step', 'register'], { email: 'ada@example.test' }],
    ]);
    expect(await app.kv.get(['onboarding', 'progress', 'register'])).toBe('done');
    expect(app.router.currentRoute.value.path).toBe('/setup/identity');
  });

  it('with ?reauth=1 records nothing and returns to the first incomplete step', async () => {
    app = await mountApp('/register?reauth=1', { kv: await storeWith(['welcome', 'register', 'identity']) });
    await signedIn();
    const set = vi.spyOn(app.kv, 'set');
    await button('continue').trigger('click');
    await flushPromises();
    expect(set).not.toHaveBeenCalled();
    expect(app.router.currentRoute.value.path).toBe('/setup/ai');
  });

  it('stays, with "Continue" usable again, when the progress cannot be written', async () => {
    app = await mountApp('/register', { kv: await storeWith(['welcome']) });
    await signedIn();
    vi.spyOn(app.kv, 'set').mockRejectedValue(new PlatformError('store', 'sql: database is locked'));
    await button('continue').trigger('click');
    await flushPromises();
    expect(app.router.currentRoute.value.path).toBe('/register');
    expect(button('continue').element.disabled).toBe(false);
    expect(app.wrapper.get('[data-signin-error]').text()).toBe('');
  });

  it('"Back" goes to /welcome', async () => {
    app = await mountApp('/register', { kv: await storeWith(['welcome']) });
    await button('back').trigger('click');
    await flushPromises();
    expect(app.router.currentRoute.value.path).toBe('/welcome');
  });
});
