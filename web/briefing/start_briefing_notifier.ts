// The briefing notifier for the page's lifetime: the state store, the runtime's view and the
// host's notifications, with the schedule kept in step with the workspace's reads of the view.

import type { Pinia } from 'pinia';
import { watch } from 'vue';
import { platform } from '../platform/index';
import { runtimeClient } from '../runtime/runtime_client';
import { useRuntimeStore } from '../runtime/runtime_store';
import { createBriefingNotifier } from './briefing_notifier_service';

/** Starts the notifier; answers the function that stops it. */
export function startBriefingNotifier(pinia: Pinia): () => void {
  const notifier = createBriefingNotifier({
    store: platform.store,
    readView: () => runtimeClient().view(),
    show: (notification) => platform.showNotification(notification),
  });
  const runtime = useRuntimeStore(pinia);
  const unwatch = watch(
    () => runtime.qzView,
    (view) => notifier.noteView(view),
  );
  const stop = notifier.start();
  return () => {
    unwatch();
    stop();
  };
}
