import { describe, expect, it } from 'vitest';
import { PlatformError, toPlatformError } from './errors';

describe('toPlatformError', () => {
  it.each([
    ['credential_missing: no stored credential "session"', 'credential_missing'],
    ['unsupported_credential: the runtime key may only come from "ai", not "session"', 'unsupported_credential'],
    ['url_not_allowed: https://example.com/ may not be fetched with "session"', 'url_not_allowed'],
    ['not_ready: qz-runtime not started', 'not_ready'],
    ['transport: connection refused', 'transport'],
    // A kind directly followed by the colon, without a space, still matches.
    ['not_ready:starting', 'not_ready'],
    // No known prefix: transport.
    ['keychain is locked', 'transport'],
    ['not_ready qz-runtime not started', 'transport'],
    ['NOT_READY: shouting', 'transport'],
    ['sql: no such table: kv', 'transport'],
    ['', 'transport'],
  ])('%j is %s, with the whole text as message', (text, code) => {
    // The bridge rejects with an Error whose message is the host's text.
    const mapped = toPlatformError(new Error(text));
    expect(mapped).toBeInstanceOf(PlatformError);
    expect({ name: mapped.name, code: mapped.code, message: mapped.message }).toEqual({ name: 'PlatformError', code, message: text });
  });

  it('takes the string form of a rejection that is not an Error', () => {
    expect(toPlatformError('not_ready: starting')).toMatchObject({ code: 'not_ready', message: 'not_ready: starting' });
    expect(toPlatformError(42)).toMatchObject({ code: 'transport', message: '42' });
  });

  it('passes a PlatformError through unchanged', () => {
    const error = new PlatformError('store', 'sql: disk I/O error');
    expect(toPlatformError(error)).toBe(error);
  });
});
