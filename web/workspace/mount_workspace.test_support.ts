// Starts the whole front end on a workspace path after the reveal, signed in, against a
// stand-in runtime: the real router, guard, frame and screens.

import { flushPromises } from '@vue/test-utils';
import { setRuntimeClient } from '../runtime/runtime_client';
import type { MemoryKvStore } from '../platform/memory_kv_store';
import { mountApp, storeWith, type MountedApp } from '../test_support/mount_app';
import { WorkspaceRuntime } from './workspace_runtime.test_support';

export interface MountedWorkspace extends MountedApp {
  runtime: WorkspaceRuntime;
  /** Lets every pending promise and the render after it settle. */
  settle(): Promise<void>;
}

export const ALL_STEPS = ['welcome', 'register', 'identity', 'ai', 'sources', 'build'] as const;

/** `store` writes what earlier sessions left in the key-value store, over the defaults here. */
export async function mountWorkspace(
  path: string,
  setUp: (runtime: WorkspaceRuntime) => void = () => {},
  store: (kv: MemoryKvStore) => Promise<void> = async () => {},
): Promise<MountedWorkspace> {
  const runtime = new WorkspaceRuntime();
  setUp(runtime);
  runtime.install();
  const kv = await storeWith([...ALL_STEPS]);
  await kv.set(['onboarding', 'revealed'], true);
  await kv.set(['onboarding', 'step', 'identity'], { user_name: 'Ada Lovelace', user_role: 'Analyst' });
  await store(kv);
  const app = await mountApp(path, { kv, signedIn: true });
  await flushPromises();
  return {
    ...app,
    runtime,
    settle: async () => {
      await flushPromises();
      await flushPromises();
    },
    unmount() {
      app.unmount();
      setRuntimeClient(null);
    },
  };
}
