// The sources the user can connect, by id.

import { getAccountSession } from '../../account/session_instance';
import { platform } from '../../platform/index';
import { makeFetch } from '../../platform/make_fetch';
import { FixtureConnector } from './fixture_connector';
import { GmailConnector } from './gmail_connector';
import { SAMPLE_MAILBOX_ID } from './sample_mailbox';
import type { Connector } from './source_message';

export type ConnectorFactory = (id: string) => Connector | null;

/** A new connector for "divuride" or "gmail"; nothing for any other id. */
export const createConnector: ConnectorFactory = (id) => {
  if (id === SAMPLE_MAILBOX_ID) return new FixtureConnector();
  if (id === 'gmail') {
    // A direct fetch: the access token travels in the request, not as a stored credential.
    return new GmailConnector({
      getAccessToken: async () => (await getAccountSession()).gmailAccessToken(),
      fetchFn: makeFetch(platform),
    });
  }
  return null;
};
