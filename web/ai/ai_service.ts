// The operations behind the AI forms: validate a key with a live call and store it as the
// secret "ai" (restarting the runtime with it for MiniMax), read whether one is configured,
// and disconnect it. The key goes to the host's keychain and the provider only.

import { makeFetch } from '../platform/make_fetch';
import type { CredentialRecord, Platform } from '../platform/platform';
import { probeMessagesEndpoint, probeMiniMax } from './ai_probes';
import type { AiServicePayload, ValidationResult } from './ai_providers';

export const RESTART_WARNING = "Connected, but the knowledge layer couldn't start right now — it will use your key on next launch.";
export const DISCONNECT_WARNING = "Disconnected, but the knowledge layer couldn't restart right now — it will run without your key on next launch.";

export interface AiStatus {
  configured: boolean;
  provider: string | null;
}

// Surrounding white space comes with pasted keys; no provider's key or URL carries any.
function field(value: string | undefined): string {
  return (value ?? '').trim();
}

function anthropicStyleCredential(key: string): CredentialRecord {
  return { kind: 'bearer', token: key, header: 'x-api-key', scheme: '' };
}

async function reconfigureRuntimeWithAi(platform: Platform): Promise<string | null> {
  try {
    await platform.runtime.reconfigure('ai');
    return null;
  } catch {
    return RESTART_WARNING;
  }
}

export async function validateMiniMax(payload: { apiKey?: string }, platform: Platform): Promise<ValidationResult> {
  const key = field(payload.apiKey);
  if (key === '') return { valid: false, error: 'API key is required' };
  const probed = await probeMiniMax(key, makeFetch(platform));
  if (!probed.valid) return { valid: false, error: probed.error || 'Validation failed' };
  await platform.secrets.set('ai', { kind: 'bearer', token: key }, { provider: 'minimax' });
  const warning = await reconfigureRuntimeWithAi(platform);
  return warning === null ? { valid: true } : { valid: true, warning };
}

export async function validateAnthropic(payload: { endpoint?: string; apiKey?: string }, platform: Platform): Promise<ValidationResult> {
  const endpoint = field(payload.endpoint);
  const key = field(payload.apiKey);
  if (endpoint === '' || key === '') return { valid: false, error: 'Endpoint and API key are required' };
  const probed = await probeMessagesEndpoint(endpoint, key, makeFetch(platform));
  if (!probed.valid) return { valid: false, error: probed.error || 'Validation failed' };
  await platform.secrets.set('ai', anthropicStyleCredential(key), { provider: 'anthropic', endpoint });
  return { valid: true };
}

/**
 * A custom endpoint is any public https URL, which the direct fetch cannot reach: the
 * candidate is staged as "ai_probe" and tried through the credentialed fetch, and the stage
 * is removed whatever happens.
 */
export async function validateCustom(payload: { endpoint?: string; apiKey?: string }, platform: Platform): Promise<ValidationResult> {
  const endpoint = field(payload.endpoint);
  const key = field(payload.apiKey);
  if (endpoint === '' || key === '') return { valid: false, error: 'Endpoint and API key are required' };
  const credential = anthropicStyleCredential(key);
  const meta = { provider: 'custom', endpoint };
  try {
    await platform.secrets.set('ai_probe', credential, meta);
    const probed = await probeMessagesEndpoint(endpoint, key, makeFetch(platform, 'ai_probe'));
    if (!probed.valid) return { valid: false, error: probed.error || 'Validation failed' };
    await platform.secrets.set('ai', credential, meta);
    return { valid: true };
  } finally {
    await platform.secrets.delete('ai_probe').catch(() => {});
  }
}

export async function validateAiService(payload: AiServicePayload, platform: Platform): Promise<ValidationResult> {
  switch (payload.provider) {
    case 'minimax':
      return validateMiniMax(payload, platform);
    case 'anthropic':
      return validateAnthropic(payload, platform);
    case 'custom':
      return validateCustom(payload, platform);
    case 'bedrock':
      return { valid: false, error: "AWS Bedrock isn't supported yet — choose MiniMax." };
    default:
      return { valid: false, error: 'Validation failed' };
  }
}

export async function readAiStatus(platform: Platform): Promise<AiStatus> {
  const status = await platform.secrets.status('ai');
  const provider = status.meta?.provider;
  return { configured: status.configured === true, provider: typeof provider === 'string' ? provider : null };
}

/** Removes the key and restarts the runtime without one; a failed restart is a warning. */
export async function disconnectAiService(platform: Platform): Promise<{ warning?: string }> {
  await platform.secrets.delete('ai');
  await platform.secrets.delete('ai_probe').catch(() => {});
  try {
    await platform.runtime.reconfigure();
    return {};
  } catch {
    return { warning: DISCONNECT_WARNING };
  }
}
