// The AI providers the set-up offers, in the order shown, and what a form hands to validation.

import { deployment } from '../deployment';

export type AiProvider = 'minimax' | 'anthropic' | 'bedrock' | 'custom';

export interface AiProviderInfo {
  readonly value: AiProvider;
  readonly title: string;
  readonly description: string;
  readonly selectable: boolean;
  /** The model the core run-book pins for this provider. */
  readonly pinnedModel: string;
}

export const aiProviders: readonly AiProviderInfo[] = [
  { value: 'minimax', title: 'MiniMax', description: deployment.minimaxHost, selectable: true, pinnedModel: 'MiniMax-M2' },
  { value: 'anthropic', title: 'Anthropic', description: deployment.anthropicHost, selectable: false, pinnedModel: 'claude-sonnet-4-6' },
  { value: 'bedrock', title: 'AWS Bedrock', description: 'SigV4 · your region', selectable: false, pinnedModel: 'claude-sonnet-4-6' },
  { value: 'custom', title: 'Custom', description: 'Anthropic-compatible endpoint', selectable: false, pinnedModel: 'claude-sonnet-4-6' },
];

export function isAiProvider(value: unknown): value is AiProvider {
  return aiProviders.some((provider) => provider.value === value);
}

export function providerInfo(value: AiProvider): AiProviderInfo {
  return aiProviders.find((provider) => provider.value === value) ?? aiProviders[0]!;
}

export type AiServicePayload =
  | { provider: 'minimax'; apiKey?: string }
  | { provider: 'anthropic' | 'custom'; endpoint?: string; apiKey?: string }
  | { provider: 'bedrock'; region?: string; accessKeyId?: string; secretAccessKey?: string; sessionToken?: string };

export interface ValidationResult {
  valid: boolean;
  /** Why the key was refused (when not valid). */
  error?: string;
  /** Valid, but the runtime could not be restarted with it. */
  warning?: string;
}

/** The fields both AI forms edit. */
export interface AiFormState {
  provider: AiProvider;
  endpoint: string;
  endpointReadOnly: boolean;
  apiKey: string;
  region: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  minimaxKey: string;
}

/** Empties every secret field: once a key is stored (or removed) it stays out of the page. */
export function clearSecrets(state: AiFormState): void {
  state.apiKey = '';
  state.minimaxKey = '';
  state.accessKeyId = '';
  state.secretAccessKey = '';
  state.sessionToken = '';
}

export function aiFormState(provider: AiProvider = 'minimax'): AiFormState {
  const custom = provider === 'custom';
  return {
    provider,
    endpoint: custom ? '' : deployment.anthropicMessagesUrl,
    endpointReadOnly: !custom,
    apiKey: '',
    region: '',
    accessKeyId: '',
    secretAccessKey: '',
    sessionToken: '',
    minimaxKey: '',
  };
}

/**
 * Moves the form to `provider`: Anthropic gets its Messages URL, read-only; a custom endpoint
 * starts empty when the endpoint was the read-only default, and is editable.
 */
export function selectProvider(state: AiFormState, provider: AiProvider): void {
  state.provider = provider;
  if (provider === 'anthropic') {
    state.endpoint = deployment.anthropicMessagesUrl;
    state.endpointReadOnly = true;
  } else if (provider === 'custom') {
    if (state.endpointReadOnly) state.endpoint = '';
    state.endpointReadOnly = false;
  }
}

/** What the form hands to validation for its provider. */
export function aiPayload(state: AiFormState): AiServicePayload {
  switch (state.provider) {
    case 'minimax':
      return { provider: 'minimax', apiKey: state.minimaxKey };
    case 'bedrock':
      return {
        provider: 'bedrock',
        region: state.region,
        accessKeyId: state.accessKeyId,
        secretAccessKey: state.secretAccessKey,
        ...(state.sessionToken !== '' && { sessionToken: state.sessionToken }),
      };
    default:
      return { provider: state.provider, endpoint: state.endpoint, apiKey: state.apiKey };
  }
}

/** Where AWS access keys are made; the other key pages are deployment values. */
export const AWS_KEYS_PAGE = 'https://console.aws.amazon.com/iam/home#/security_credentials';
