import { describe, expect, it, vi } from 'vitest';
import { routeExternalLinks } from './external_links';

function page(html: string) {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  const openExternal = vi.fn(async (_url: string) => {});
  const remove = routeExternalLinks(root, { openExternal });
  return { root, openExternal, remove };
}

describe('routeExternalLinks', () => {
  it('sends a click on a data-ext link, or on what it holds, to the default browser instead of navigating', () => {
    const { root, openExternal } = page('<a data-ext href="https://keys.example.com/page" target="_blank"><span>Get a key →</span></a>');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    root.querySelector('span')!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(openExternal.mock.calls).toEqual([['https://keys.example.com/page']]);
  });

  it('leaves other links and removed listeners alone', () => {
    const { root, openExternal, remove } = page('<a href="#settings">Settings</a><a data-ext href="#key">Key</a>');
    const plain = new MouseEvent('click', { bubbles: true, cancelable: true });
    root.querySelector('a')!.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
    // A removed listener leaves data-ext links to the page (an in-page link here).
    remove();
    root.querySelector<HTMLElement>('[data-ext]')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(openExternal).not.toHaveBeenCalled();
  });

  it('keeps the page when the host refuses to open the link', async () => {
    const { root, openExternal } = page('<a data-ext href="https://keys.example.com/">Key</a>');
    openExternal.mockRejectedValue(new Error('refused: only https URLs may be opened'));
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    root.querySelector('a')!.dispatchEvent(click);
    await Promise.resolve();
    expect(click.defaultPrevented).toBe(true);
  });
});
