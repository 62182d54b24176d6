// The signed-in account's cached claims for a screen, read once when it mounts.

import { onMounted, ref, type Ref } from 'vue';
import type { AccountClaims } from '../account/claims';
import { getAccountSession } from '../account/session_instance';

/** The cached claims, or null when there are none or the session cannot be created. */
export function useClaims(): Ref<AccountClaims | null> {
  const claims = ref<AccountClaims | null>(null);
  onMounted(async () => {
    try {
      claims.value = (await getAccountSession()).claims();
    } catch {
      claims.value = null;
    }
  });
  return claims;
}
