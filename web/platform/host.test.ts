import { afterEach, describe, expect, it } from 'vitest';
import { nativeHost, publicHost } from './host';
import { fakeHostApi as fakeHost } from '../test_support/fake_host';

afterEach(() => {
  delete window.__ORVEX_INTERNALS__;
  delete window.orvex;
});

describe('host detection', () => {
  const internals = fakeHost();
  const exposed = fakeHost();
  const noInvoke = { Channel: internals.Channel, listen: internals.listen } as unknown as OrvexHostApi;

  it.each([
    { name: 'no bridge', internal: undefined, pub: undefined, native: null, public: null },
    { name: 'both globals', internal: internals, pub: exposed, native: internals, public: exposed },
    { name: 'internal bridge only', internal: internals, pub: undefined, native: internals, public: null },
    { name: 'public API only', internal: undefined, pub: exposed, native: exposed, public: exposed },
    { name: 'globals without invoke', internal: noInvoke, pub: noInvoke, native: null, public: null },
  ])('$name', ({ internal, pub, native, public: expectedPublic }) => {
    if (internal) window.__ORVEX_INTERNALS__ = internal;
    if (pub) window.orvex = pub;
    expect(nativeHost()).toBe(native);
    expect(publicHost()).toBe(expectedPublic);
  });
});
