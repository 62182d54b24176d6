// A Platform for the front end's AI set-up tests: the real browser-preview platform (its
// secrets and credential headers) in front of a stand-in for the AI providers' APIs, with a
// runtime whose restart can be made to fail and secrets whose writes can be made to fail.
// Keys as the development stand-in takes them: "demo-…" works, "demo-ratelimited" gets 429,
// "demo-forbidden" 403, "demo-silent" never answers, anything else 401.
import { PlatformError } from "../../../web/platform/errors";
import type {
  CredentialRecord,
  Platform,
  RuntimeControl,
  SecretMeta,
  Secrets,
} from "../../../web/platform/platform";
import { createWebPlatform } from "../../../web/platform/web_platform";

export interface ProviderRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  /** The secrets stored when the request left, by name. */
  storedSecrets: string[];
}

export class FakeRuntime implements RuntimeControl {
  /** Every start and reconfigure, with its credential name (undefined: none). */
  readonly restarts: (string | undefined)[] = [];
  failRestart = false;

  async start(credential?: string): Promise<void> {
    this.restart(credential);
  }

  async reconfigure(credential?: string): Promise<void> {
    this.restart(credential);
  }

  private restart(credential?: string): void {
    this.restarts.push(credential);
    if (this.failRestart)
      throw new PlatformError(
        "not_ready",
        "not_ready: qz-runtime did not become healthy",
      );
  }

  async stop(): Promise<void> {}

  async baseUrl(): Promise<string> {
    return "http://127.0.0.1:4100";
  }

  refreshBaseUrl(): Promise<string> {
    return this.baseUrl();
  }
}

function keyStatus(key: string): number | "silent" {
  if (key === "demo-ratelimited") return 429;
  if (key === "demo-forbidden") return 403;
  if (key === "demo-silent") return "silent";
  return key.startsWith("demo-") ? 200 : 401;
}

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

export interface AiProviderPlatform {
  platform: Platform;
  runtime: FakeRuntime;
  requests: ProviderRequest[];
  /** Secret operations in order, as "set ai", "delete ai_probe". */
  secretLog: string[];
  /** Operations that fail with a PlatformError, as "set ai_probe" or "delete ai". */
  failing: Set<string>;
  /** The stored secret under `name` (credential and meta), or undefined. */
  stored(
    name: string,
  ): { credential: CredentialRecord; meta: SecretMeta } | undefined;
  /** Stores a secret directly, as an earlier session would have. */
  preset(
    name: string,
    token: string,
    meta: Record<string, string>,
  ): Promise<void>;
}

export function aiProviderPlatform(): AiProviderPlatform {
  const requests: ProviderRequest[] = [];
  const secretLog: string[] = [];
  const failing = new Set<string>();
  const runtime = new FakeRuntime();
  let names = new Set<string>();

  const transport = (url: string, init: RequestInit): Promise<Response> => {
    const headers = { ...(init.headers as Record<string, string>) };
    const lower = Object.fromEntries(
      Object.entries(headers).map(([name, value]) => [
        name.toLowerCase(),
        value,
      ]),
    );
    requests.push({
      url,
      method: init.method ?? "GET",
      headers: lower,
      body: typeof init.body === "string" ? JSON.parse(init.body) : null,
      storedSecrets: [...names].sort(),
    });
    const key =
      lower["x-api-key"] ?? (lower.authorization ?? "").replace(/^Bearer /, "");
    const status = keyStatus(key);
    if (status === "silent") return new Promise<Response>(() => {});
    return Promise.resolve(
      Response.json(
        status === 200 ? { id: "probe", content: [] } : { error: "refused" },
        { status },
      ),
    );
  };

  const storage = memoryStorage();
  const web = createWebPlatform({ transport, storage, openUrl: () => {} });
  const guard = (operation: string) => {
    secretLog.push(operation);
    if (failing.has(operation))
      throw new PlatformError(
        "transport",
        `transport: keychain refused to ${operation}`,
      );
  };
  // What the secrets hold, as the host's keychain would: the preview keeps its own out of reach.
  const kept = new Map<
    string,
    { credential: CredentialRecord; meta: SecretMeta }
  >();
  const secrets: Secrets = {
    async set(name, credential, meta) {
      guard(`set ${name}`);
      await web.secrets.set(name, credential, meta);
      kept.set(name, { credential, meta: meta ?? {} });
      names.add(name);
    },
    async delete(name) {
      guard(`delete ${name}`);
      await web.secrets.delete(name);
      kept.delete(name);
      names = new Set([...names].filter((entry) => entry !== name));
    },
    status: (name) => web.secrets.status(name),
  };

  return {
    platform: { ...web, secrets, runtime },
    runtime,
    requests,
    secretLog,
    failing,
    stored: (name) => kept.get(name),
    async preset(name, token, meta) {
      await web.secrets.set(name, { kind: "bearer", token }, meta);
      kept.set(name, {
        credential: { kind: "bearer", token },
        meta: meta ?? {},
      });
      names.add(name);
    },
  };
}
