import { describe, expect, it } from 'vitest';
import { checkEndpointUrl, isPrivateHost } from './endpoint_check';

describe('checkEndpointUrl', () => {
  it.each([
    ['https to a public host', 'https://llm.example.com/v1/messages', null],
    ['http to localhost on any port', 'http://localhost:11434/v1/messages', null],
    ['http to 127.0.0.1', 'http://127.0.0.1:8080/v1/messages', null],
    ['http to [::1]', 'http://[::1]:9000/v1/messages', null],
    ['https to localhost', 'https://LOCALHOST/v1/messages', null],
    ['http to a public host', 'http://llm.example.com/v1/messages', 'Endpoint must use https'],
    ['http to 127.0.0.2 (not a loopback name)', 'http://127.0.0.2/v1/messages', 'Endpoint must use https'],
    ['ftp', 'ftp://llm.example.com/messages', 'Endpoint must use https'],
    ['a javascript URL', 'javascript:alert(1)', 'Endpoint must use https'],
    ['https to 10.x', 'https://10.1.2.3/v1/messages', 'Endpoint host is not allowed'],
    ['https to a .local name', 'https://gpu-box.local/v1/messages', 'Endpoint host is not allowed'],
    ['https to a unique-local IPv6 address', 'https://[fd00::1]/v1/messages', 'Endpoint host is not allowed'],
    ['https to 127.0.0.2', 'https://127.0.0.2/v1/messages', 'Endpoint host is not allowed'],
    ['https to 192.168.x', 'https://192.168.1.20/', 'Endpoint host is not allowed'],
    ['not a URL', 'llm.example.com/v1/messages', 'Endpoint URL is invalid'],
    ['empty', '', 'Endpoint URL is invalid'],
  ])('%s', (_name, url, expected) => {
    expect(checkEndpointUrl(url)).toBe(expected);
  });
});

describe('isPrivateHost', () => {
  it.each([
    ['0.0.0.0', true],
    ['10.0.0.1', true],
    ['127.9.9.9', true],
    ['172.16.0.1', true],
    ['172.31.255.255', true],
    ['172.15.0.1', false],
    ['172.32.0.1', false],
    ['192.168.0.1', true],
    ['192.169.0.1', false],
    ['169.254.169.254', true],
    ['8.8.8.8', false],
    ['printer.local', true],
    ['local', false],
    ['example.com', false],
    ['::', true],
    ['fc00::1', true],
    ['fd12:3456::1', true],
    ['fe80::1', true],
    ['febf::1', true],
    ['fec0::1', false],
    ['2001:db8::1', false],
  ])('%s → %s', (host, expected) => {
    expect(isPrivateHost(host)).toBe(expected);
  });
});
