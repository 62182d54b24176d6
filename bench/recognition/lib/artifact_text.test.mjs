import assert from 'node:assert/strict';
import { test } from 'node:test';
import { formatArtifact } from './artifact_text.mjs';
import { decodeMessage } from './decode_message.mjs';

const raw = [
  'From: "Boss <boss@home>" <Me@Elsewhere.org>',
  'To: a@b.com, "Doe, John" <J@X.com>, team: c@d.org;',
  'Subject: =?iso-8859-1?q?caf=E9?= plans',
  'Date: Thu, 22 Aug 2002 18:26:25 +0700',
  'Message-Id: <1@x>',
  'List-Id: Team\r\n  list <team.x>',
  'Precedence: bulk',
  'Content-Type: multipart/alternative; boundary="b"',
  '',
  '--b',
  'Content-Type: text/html; charset=iso-8859-1',
  'Content-Transfer-Encoding: quoted-printable',
  '',
  '<style>p{}</style><p>Caf=E9 &amp; cake</p>',
  '--b--',
  '',
].join('\r\n');

test('a raw message becomes the artifact the app writes', async () => {
  const { text, truncated } = formatArtifact(await decodeMessage(raw));
  assert.equal(truncated, null);
  assert.equal(
    text,
    [
      'From: "Boss <boss@home>" <Me@Elsewhere.org>',
      'To: a@b.com, j@x.com, c@d.org',
      'Subject: café plans',
      'Date: Thu, 22 Aug 2002 11:26:25 -0000',
      'Message-ID: <1@x>',
      'List-Id: Team  list <team.x>',
      'Precedence: bulk',
      '',
      'Café & cake',
    ].join('\n'),
  );
});

test('an over-long body is cut to fit one request and says its original size', async () => {
  const message = { ...(await decodeMessage(raw)), body: 'é\n'.repeat(400_000) };
  const { text, truncated } = formatArtifact(message);
  assert.equal(truncated, 1_200_000);
  assert.match(text, /\nX-Orvex-Body-Truncated: 1200000\n\n/);
  const request = JSON.stringify({ name: 'attach-artifact', as_actor: 'owner', payload: { prospect_ref: 'p', raw_content: text, label: 'x' } });
  assert.ok(Buffer.byteLength(request) <= 1 << 20);
  assert.ok(Buffer.byteLength(request) > (1 << 20) - 20_000);
});
