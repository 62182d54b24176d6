// The application version shown in the step layout, read from the host's public page API.

import { onMounted, onUnmounted, ref, type Ref } from 'vue';
import { publicHost, type HostApi } from '../platform/host';

export interface AppVersion {
  version: string;
  build: string;
}

/** The pair used whenever the host cannot tell the version. */
export const DEV_VERSION: Readonly<AppVersion> = Object.freeze({ version: 'dev', build: 'dev' });

export function versionLabel(pair: AppVersion): string {
  return pair.version === 'dev' ? 'vdev' : `v${pair.version} (build ${pair.build})`;
}

function isAppVersion(value: unknown): value is AppVersion {
  if (typeof value !== 'object' || value === null) return false;
  const { version, build } = value as Record<string, unknown>;
  return typeof version === 'string' && typeof build === 'string';
}

/**
 * Asks the host for `get_app_version`. Without the host's public API, when the call fails, or
 * when the answer is not a {version, build} pair of strings, the answer is the dev pair.
 */
export async function readAppVersion(host: HostApi | null = publicHost()): Promise<AppVersion> {
  if (host === null) return { ...DEV_VERSION };
  try {
    const answer = await host.invoke('get_app_version');
    return isAppVersion(answer) ? { version: answer.version, build: answer.build } : { ...DEV_VERSION };
  } catch {
    return { ...DEV_VERSION };
  }
}

/** The version label of a mounted component: empty until the host has answered. */
export function useVersionLabel(): Readonly<Ref<string>> {
  const label = ref('');
  let mounted = false;
  onMounted(async () => {
    mounted = true;
    const pair = await readAppVersion();
    if (mounted) label.value = versionLabel(pair);
  });
  onUnmounted(() => {
    mounted = false;
  });
  return label;
}
