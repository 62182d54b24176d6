// Which endpoints an Anthropic-style AI service may be given: https to a public host, or
// anything on this machine's loopback names.

const LOOPBACK = new Set(['localhost', '127.0.0.1', '::1']);
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

/** True for ".local" names and private, loopback, link-local or unspecified addresses. */
export function isPrivateHost(host: string): boolean {
  if (host.endsWith('.local')) return true;
  const v4 = IPV4.exec(host);
  if (v4) {
    const first = Number(v4[1]);
    const second = Number(v4[2]);
    return (
      first === 0 ||
      first === 10 ||
      first === 127 ||
      (first === 172 && second >= 16 && second <= 31) ||
      (first === 192 && second === 168) ||
      (first === 169 && second === 254)
    );
  }
  if (host.includes(':')) {
    return host === '::' || /^(fc|fd|fe8|fe9|fea|feb)/.test(host);
  }
  return false;
}

/** The error text for an endpoint that may not be used, or null when it may. */
export function checkEndpointUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return 'Endpoint URL is invalid';
  }
  const host = url.hostname.replace(/^\[/, '').replace(/\]$/, '').toLowerCase();
  const loopback = LOOPBACK.has(host);
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) return 'Endpoint must use https';
  if (loopback) return null;
  return isPrivateHost(host) ? 'Endpoint host is not allowed' : null;
}
