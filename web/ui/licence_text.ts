// Reads the licence notices the host serves beside the page. The host answers any unknown
// path with the page itself, so only a plain-text answer counts as the notices.

export const LICENCES_PATH = '/licences.txt';
export const LICENCES_FAILED =
  'The licence notices couldn’t be loaded. Close this dialog and try again; if it keeps happening, the notices are also installed with Orvex.';

export async function readLicenceText(fetcher: typeof fetch = fetch): Promise<string> {
  const response = await fetcher(LICENCES_PATH, { cache: 'no-store' });
  const type = response.headers.get('content-type') ?? '';
  if (!response.ok || !type.startsWith('text/plain')) throw new Error(`licences: HTTP ${response.status} ${type}`);
  return response.text();
}
