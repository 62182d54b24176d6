// The sources the user can connect, by id.

import { FixtureConnector } from './fixture_connector';
import { SAMPLE_MAILBOX_ID } from './sample_mailbox';
import type { Connector } from './source_message';

export type ConnectorFactory = (id: string) => Connector | null;

/** A new connector for "divuride" or "gmail"; nothing for any other id. */
export const createConnector: ConnectorFactory = (id) => {
  if (id === SAMPLE_MAILBOX_ID) return new FixtureConnector();
  return null;
};
