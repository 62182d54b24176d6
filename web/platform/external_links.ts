// Links marked `data-ext` lead outside the application (a provider's key page, say): the
// web view never opens new windows, so a click on one goes to the user's default browser.

import type { Platform } from './platform';

/** Sends clicks on `a[data-ext]` inside `root` to `openExternal`; answers the remover. */
export function routeExternalLinks(root: Document | HTMLElement, platform: Pick<Platform, 'openExternal'>): () => void {
  const onClick = (event: Event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest('a[data-ext]');
    if (!(link instanceof HTMLAnchorElement) || link.href === '') return;
    event.preventDefault();
    platform.openExternal(link.href).catch(() => {
      // the host logs why; the link stays for another try
    });
  };
  // Capture, so the link is claimed before anything on the way can act on the click.
  root.addEventListener('click', onClick, true);
  return () => root.removeEventListener('click', onClick, true);
}
