// The briefing notifier for the page's lifetime: the state store, the runtime's view and the
// host's notifications; every view the workspace reads is checked too, so a briefing due at
// start is announced as soon as the runtime answers.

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
    (view) => void notifier.noteView(view),
  );
  const stop = notifier.start();
  return () => {
    unwatch();
    stop();
  };
}
