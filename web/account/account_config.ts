// Where the account service lives: the host's configured cloud auth URL.

export interface AccountConfig {
  /** The account service's base URL, without trailing "/". */
  cloudAuthUrl: string;
  /** The token audience; the application never sets it. */
  audience?: string;
}

export interface AccountConfigOptions {
  /** The host's command call; `get_app_config` answers {cloudAuthUrl}. */
  invoke?: (cmd: string, args?: object) => Promise<unknown>;
  fallbackUrl?: string;
}

export function withoutTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

export async function loadAccountConfig(options: AccountConfigOptions = {}): Promise<AccountConfig> {
  let url: string | null = null;
  if (options.invoke) {
    try {
      const answer = await options.invoke('get_app_config');
      const value = typeof answer === 'object' && answer !== null ? (answer as { cloudAuthUrl?: unknown }).cloudAuthUrl : undefined;
      if (typeof value === 'string' && value !== '') url = value;
    } catch {
      // a failed call counts as no value
    }
  }
  if (url === null) {
    const fallback = options.fallbackUrl?.trim() ?? '';
    if (fallback !== '') url = fallback;
  }
  if (url === null) throw new Error('cloud auth URL is not configured');
  return { cloudAuthUrl: withoutTrailingSlashes(url) };
}
