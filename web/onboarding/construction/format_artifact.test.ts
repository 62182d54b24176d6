import { describe, expect, it } from 'vitest';
import { gmailMessageToRecord, type GmailHeader } from '../sources/gmail_message';
import type { SourceMessage } from '../sources/source_message';
import { encodedSize, formatArtifact } from './format_artifact';

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

function gmail(headers: GmailHeader[], body = 'Hello', labelIds: unknown = ['INBOX', 'CATEGORY_PROMOTIONS']): SourceMessage {
  return gmailMessageToRecord({ id: 'm1', internalDate: '1704099600000', labelIds, payload: { mimeType: 'text/plain', headers, body: { data: b64(body) } } });
}

const headerBlock = (artifact: string) => (artifact.split('\n\n')[0] ?? '').split('\n');

describe('the artifact of a Gmail message', () => {
  it('carries the sender as given, then the further headers in order, then the labels', () => {
    const artifact = formatArtifact(
      gmail([
        { name: 'Sender', value: 'lists@x.test' },
        { name: 'From', value: '"Boss <boss@home>" <me@elsewhere>' },
        { name: 'To', value: 'Bo <bo@x.test>' },
        { name: 'Subject', value: 'Plan' },
        { name: 'References', value: '<a@x> <b@x>' },
        { name: 'Message-Id', value: '<m1@x.test>' },
        { name: 'In-Reply-To', value: '<b@x>' },
        { name: 'List-Id', value: 'Team <team.x.test>' },
        { name: 'List-Unsubscribe', value: '<mailto:u@x.test>' },
        { name: 'Precedence', value: 'list' },
        { name: 'Auto-Submitted', value: 'auto-generated' },
        { name: 'Reply-To', value: 'team@x.test' },
      ]),
    );
    expect(headerBlock(artifact)).toEqual([
      'From: "Boss <boss@home>" <me@elsewhere>',
      'To: bo@x.test',
      'Subject: Plan',
      'Date: Mon, 01 Jan 2024 09:00:00 -0000',
      'Message-ID: <m1@x.test>',
      'In-Reply-To: <b@x>',
      'References: <a@x> <b@x>',
      'List-Id: Team <team.x.test>',
      'List-Unsubscribe: <mailto:u@x.test>',
      'Precedence: list',
      'Auto-Submitted: auto-generated',
      'Reply-To: team@x.test',
      'Sender: lists@x.test',
      'X-Gmail-Labels: INBOX, CATEGORY_PROMOTIONS',
    ]);
    expect(artifact.endsWith('\n\nHello')).toBe(true);
  });

  it('without the further headers and labels reads as before', () => {
    const artifact = formatArtifact(gmail([{ name: 'From', value: 'ada@x.test' }], 'Hi', []));
    expect(headerBlock(artifact)).toEqual(['From: ada@x.test', 'To: ', 'Subject: ', 'Date: Mon, 01 Jan 2024 09:00:00 -0000']);
  });

  // A value with a line break must not add a header line of its own: the runtime would read
  // an injected "From:" as the sender.
  it.each([
    ['Subject', 'Hi\r\nFrom: evil@x.test'],
    ['To', 'bo@x.test,\r\nFrom: evil@x.test <evil@x.test>'],
    ['Cc', 'cy@x.test\nFrom: evil@x.test'],
    ['From', 'Ada <ada@x.test>\rFrom: evil@x.test'],
    ['Reply-To', 'a@x.test\n\nFrom: evil@x.test'],
  ])('a line break in %s folds into one line', (name, value) => {
    const lines = headerBlock(formatArtifact(gmail([{ name, value }])));
    expect(lines.filter((line) => line.startsWith('From:'))).toHaveLength(1);
    expect(lines.every((line) => /^[A-Za-z-]+: /.test(line))).toBe(true);
    expect(lines.join('\n')).not.toMatch(/[\r\u0000-\u0009\u000b-\u001f]/);
  });

  it('folds a line break in a label', () => {
    const lines = headerBlock(formatArtifact(gmail([], 'x', ['INBOX', 'Work\r\nFrom: evil@x.test'])));
    expect(lines.at(-1)).toBe('X-Gmail-Labels: INBOX, Work From: evil@x.test');
    expect(lines.filter((line) => line.startsWith('From:'))).toHaveLength(1);
  });
});

describe('an over-long body', () => {
  // Bodies that grow when encoded: multi-byte text, and characters JSON escapes six-fold.
  it.each([
    ['plain text', 'a'.repeat(3_000)],
    ['multi-byte text', 'é€😀'.repeat(700)],
    ['control characters', '\u0001'.repeat(2_000)],
    ['escaped characters beside pairs', '"\\\n😀'.repeat(700)],
  ])('of %s is cut to fit the limit, the cut said with the original size', (_case, body) => {
    const limit = 2_000;
    const artifact = formatArtifact({ ...gmail([{ name: 'From', value: 'ada@x.test' }]), bodyText: body }, limit);
    expect(encodedSize(artifact)).toBeLessThanOrEqual(limit);
    expect(encodedSize(artifact)).toBeGreaterThan(limit - 7); // cut as late as it fits
    expect(headerBlock(artifact).at(-1)).toBe(`X-Orvex-Body-Truncated: ${Buffer.byteLength(body, 'utf8')}`);
    const kept = artifact.slice(artifact.indexOf('\n\n') + 2);
    expect(kept.length).toBeGreaterThan(0);
    expect(body.startsWith(kept)).toBe(true);
    expect(kept).not.toMatch(/[\ud800-\udbff]$/); // never half a character
  });

  it('that fits is kept whole, without the header', () => {
    const body = 'b'.repeat(1_500);
    const artifact = formatArtifact(gmail([], body), 2_000);
    expect(artifact.endsWith(`\n\n${body}`)).toBe(true);
    expect(artifact).not.toContain('X-Orvex-Body-Truncated');
  });

  it('of 2 MB fits the runtime request limit by default', () => {
    const artifact = formatArtifact(gmail([], 'x'.repeat(2_000_000)));
    expect(encodedSize(artifact)).toBeLessThan(1_048_576 - 40_000);
    expect(artifact).toContain('X-Orvex-Body-Truncated: 2000000');
  });
});
