// The page's one AccountSession, created on first use.

import { nativeHost } from '../platform/host';
import { platform } from '../platform/index';
import { loadAccountConfig } from './account_config';
import { AccountSession } from './account_session';

export type SessionFactory = () => Promise<AccountSession>;

/**
 * Makes a getter that creates the session once: concurrent first calls share one creation,
 * and a failed creation is forgotten so the next call tries again.
 */
export function sharedSession(create: SessionFactory): SessionFactory {
  let session: AccountSession | null = null;
  let creating: Promise<AccountSession> | null = null;
  return () => {
    if (session !== null) return Promise.resolve(session);
    if (creating === null) {
      const attempt = create().then(
        (created) => {
          session = created;
          creating = null;
          return created;
        },
        (failure: unknown) => {
          creating = null;
          throw failure;
        },
      );
      creating = attempt;
    }
    return creating;
  };
}

/** The shared session; fails with "cloud auth URL is not configured" outside the host. */
export const getAccountSession: SessionFactory = sharedSession(async () => {
  const host = nativeHost();
  const invoke = host === null ? () => Promise.reject(new Error('no host')) : (cmd: string, args?: object) => host.invoke(cmd, args);
  return new AccountSession(platform, await loadAccountConfig({ invoke }));
});
