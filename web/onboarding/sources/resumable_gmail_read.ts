// A Gmail read that survives a restart: it continues from the stored cursor and stores the
// new cursor after each message is handed on. A stop between the two hands that one message
// on again; the runtime refuses a second attach of the same source message id.

import type { KvStore } from '../../platform/kv_store';
import type { GmailConnector } from './gmail_connector';
import { loadGmailCursor, saveGmailCursor } from './gmail_cursor_store';
import type { SourceMessage } from './source_message';

/** Hands each message not yet handed on to `deliver`, in list order; resolves with how many. */
export async function readGmailResumably(connector: GmailConnector, store: KvStore, deliver: (message: SourceMessage) => Promise<void>): Promise<number> {
  let delivered = 0;
  for await (const { message, cursor } of connector.read(await loadGmailCursor(store))) {
    await deliver(message);
    await saveGmailCursor(store, cursor);
    delivered += 1;
  }
  return delivered;
}
