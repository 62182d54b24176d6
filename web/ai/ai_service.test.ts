// The AI set-up operations against the provider stand-in (tests/fakes/web): what each
// provider stores, what it asks of the runtime, and what it leaves behind when a key fails.
import { beforeEach, describe, expect, it } from 'vitest';
import { aiProviderPlatform, type AiProviderPlatform } from '../../tests/fakes/web/ai_provider_platform';
import { deployment } from '../deployment';
import { PlatformError } from '../platform/errors';
import { disconnectAiService, readAiStatus, validateAiService } from './ai_service';

const ENDPOINT = 'https://llm.example.com/v1/messages';
let fake: AiProviderPlatform;
beforeEach(() => {
  fake = aiProviderPlatform();
});

describe('MiniMax', () => {
  it('a working key is stored as "ai" and the runtime restarts with it', async () => {
    expect(await validateAiService({ provider: 'minimax', apiKey: 'demo-key' }, fake.platform)).toEqual({ valid: true });
    expect(fake.requests.map((request) => request.url)).toEqual([deployment.minimaxChatUrl]);
    expect(fake.stored('ai')).toEqual({ credential: { kind: 'bearer', token: 'demo-key' }, meta: { provider: 'minimax' } });
    expect(fake.runtime.restarts).toEqual(['ai']);
  });

  it('a key pasted with surrounding white space is sent and stored without it', async () => {
    await validateAiService({ provider: 'minimax', apiKey: '  demo-key\n' }, fake.platform);
    expect(fake.requests[0]?.headers.authorization).toBe('Bearer demo-key');
    expect(fake.stored('ai')?.credential.token).toBe('demo-key');
  });

  it('when the runtime cannot restart, the key is still valid, with the warning', async () => {
    fake.runtime.failRestart = true;
    expect(await validateAiService({ provider: 'minimax', apiKey: 'demo-key' }, fake.platform)).toEqual({
      valid: true,
      warning: "Connected, but the knowledge layer couldn't start right now — it will use your key on next launch.",
    });
    expect(fake.stored('ai')?.meta).toEqual({ provider: 'minimax' });
  });

  it.each([
    ['an empty key', '', 'API key is required', 0],
    ['no key at all', undefined, 'API key is required', 0],
    ['a refused key', 'wrong-key', 'Invalid API key', 1],
    ['a rate-limited key', 'demo-ratelimited', 'Provider returned HTTP 429', 1],
  ])('%s is refused (%s) and the stored key stays as it was', async (_name, apiKey, error, requests) => {
    await fake.preset('ai', 'demo-previous', { provider: 'minimax' });
    expect(await validateAiService({ provider: 'minimax', apiKey }, fake.platform)).toEqual({ valid: false, error });
    expect(fake.requests).toHaveLength(requests);
    expect(fake.stored('ai')?.credential.token).toBe('demo-previous');
    expect(fake.runtime.restarts).toEqual([]);
  });

  it('a failed store rejects with the platform error and restarts nothing', async () => {
    fake.failing.add('set ai');
    await expect(validateAiService({ provider: 'minimax', apiKey: 'demo-key' }, fake.platform)).rejects.toBeInstanceOf(PlatformError);
    expect(fake.runtime.restarts).toEqual([]);
  });
});

describe('Anthropic', () => {
  it('a working key is stored with its endpoint as an x-api-key credential; the runtime is left alone', async () => {
    const result = await validateAiService({ provider: 'anthropic', endpoint: ENDPOINT, apiKey: 'demo-key' }, fake.platform);
    expect(result).toEqual({ valid: true });
    expect(fake.stored('ai')).toEqual({
      credential: { kind: 'bearer', token: 'demo-key', header: 'x-api-key', scheme: '' },
      meta: { provider: 'anthropic', endpoint: ENDPOINT },
    });
    expect(fake.runtime.restarts).toEqual([]);
  });

  it.each([
    [{ endpoint: ENDPOINT, apiKey: '' }, 'Endpoint and API key are required'],
    [{ endpoint: '', apiKey: 'demo-key' }, 'Endpoint and API key are required'],
    [{ endpoint: 'http://llm.example.com/v1', apiKey: 'demo-key' }, 'Endpoint must use https'],
    [{ endpoint: ENDPOINT, apiKey: 'demo-forbidden' }, 'Invalid API key'],
  ])('%j is refused: %s', async (fields, error) => {
    expect(await validateAiService({ provider: 'anthropic', ...fields }, fake.platform)).toEqual({ valid: false, error });
    expect(fake.stored('ai')).toBeUndefined();
  });
});

describe('a custom endpoint', () => {
  it('is tried through the staged "ai_probe" credential, then stored as "ai"; the stage is removed', async () => {
    const result = await validateAiService({ provider: 'custom', endpoint: ENDPOINT, apiKey: 'demo-key' }, fake.platform);
    expect(result).toEqual({ valid: true });
    // The key reached the endpoint as the staged credential's header, not from the page.
    expect(fake.requests).toHaveLength(1);
    expect(fake.requests[0]).toMatchObject({ url: ENDPOINT, storedSecrets: ['ai_probe'] });
    expect(fake.requests[0]?.headers['x-api-key']).toBe('demo-key');
    expect(fake.secretLog).toEqual(['set ai_probe', 'set ai', 'delete ai_probe']);
    expect(fake.stored('ai')).toEqual({
      credential: { kind: 'bearer', token: 'demo-key', header: 'x-api-key', scheme: '' },
      meta: { provider: 'custom', endpoint: ENDPOINT },
    });
    expect(fake.stored('ai_probe')).toBeUndefined();
    expect(fake.runtime.restarts).toEqual([]);
  });

  it.each([
    ['a refused key', { endpoint: ENDPOINT, apiKey: 'wrong' }, 'Invalid API key'],
    ['a private endpoint', { endpoint: 'https://10.0.0.5/v1/messages', apiKey: 'demo-key' }, 'Endpoint host is not allowed'],
  ])('with %s leaves neither "ai_probe" nor a changed "ai"', async (_name, fields, error) => {
    await fake.preset('ai', 'demo-previous', { provider: 'minimax' });
    expect(await validateAiService({ provider: 'custom', ...fields }, fake.platform)).toEqual({ valid: false, error });
    expect(fake.stored('ai_probe')).toBeUndefined();
    expect(fake.stored('ai')).toEqual({ credential: { kind: 'bearer', token: 'demo-previous' }, meta: { provider: 'minimax' } });
    expect(fake.secretLog.at(-1)).toBe('delete ai_probe');
  });

  it('removes the stage even when storing "ai" fails, and rejects', async () => {
    fake.failing.add('set ai');
    await expect(validateAiService({ provider: 'custom', endpoint: ENDPOINT, apiKey: 'demo-key' }, fake.platform)).rejects.toThrow(
      'keychain refused to set ai',
    );
    expect(fake.stored('ai_probe')).toBeUndefined();
  });

  it('ignores a failed removal of the stage', async () => {
    fake.failing.add('delete ai_probe');
    expect(await validateAiService({ provider: 'custom', endpoint: ENDPOINT, apiKey: 'demo-key' }, fake.platform)).toEqual({ valid: true });
  });
});

describe('AWS Bedrock', () => {
  it('is not offered yet: no request, nothing stored', async () => {
    const payload = { provider: 'bedrock' as const, region: 'us-east-1', accessKeyId: 'AKIA1', secretAccessKey: 's' };
    expect(await validateAiService(payload, fake.platform)).toEqual({
      valid: false,
      error: "AWS Bedrock isn't supported yet — choose MiniMax.",
    });
    expect(fake.requests).toHaveLength(0);
    expect(fake.secretLog).toEqual([]);
  });
});

describe('readAiStatus and disconnectAiService', () => {
  it.each([
    ['nothing stored', null, { configured: false, provider: null }],
    ['a MiniMax key', { provider: 'minimax' }, { configured: true, provider: 'minimax' }],
    ['a key without a provider', {}, { configured: true, provider: null }],
  ])('status with %s', async (_name, meta, expected) => {
    if (meta !== null) await fake.preset('ai', 'demo-key', meta);
    expect(await readAiStatus(fake.platform)).toEqual(expected);
  });

  it('removes the key and restarts the runtime without one', async () => {
    await fake.preset('ai', 'demo-key', { provider: 'minimax' });
    expect(await disconnectAiService(fake.platform)).toEqual({});
    expect(fake.stored('ai')).toBeUndefined();
    expect(fake.runtime.restarts).toEqual([undefined]);
  });

  it('when the runtime cannot restart, the key is gone all the same, with the warning', async () => {
    await fake.preset('ai', 'demo-key', { provider: 'minimax' });
    fake.runtime.failRestart = true;
    expect(await disconnectAiService(fake.platform)).toEqual({
      warning: "Disconnected, but the knowledge layer couldn't restart right now — it will run without your key on next launch.",
    });
    expect(fake.stored('ai')).toBeUndefined();
  });

  it('a failed removal of the key rejects before the runtime is touched', async () => {
    await fake.preset('ai', 'demo-key', { provider: 'minimax' });
    fake.failing.add('delete ai');
    await expect(disconnectAiService(fake.platform)).rejects.toBeInstanceOf(PlatformError);
    expect(fake.runtime.restarts).toEqual([]);
  });
});
