// The egress audit (scripts/egress-audit) against planted connections: it must fail on a
// connect to an undeclared address from any process of the traced tree, name the process,
// and pass what stays on this machine or goes to a declared origin.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

const here = path.dirname(new URL(import.meta.url).pathname);
const audit = path.resolve(here, '../../scripts/egress-audit');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-egress-test-'));
// A deployment declaring one provider origin by address (TEST-NET-1, never routed).
const deployment = path.join(scratch, 'deployment.json');
fs.writeFileSync(
  deployment,
  JSON.stringify({ flavour: 'test', cloudHost: '127.0.0.1:8787', minimaxChatUrl: 'https://192.0.2.7:8443/v1/chat' }),
);

// A program that connects to each "host:port" in turn (the attempt is what counts; none
// of these answers) and exits 0.
function connector(...destinations) {
  const script = `
    const net = require('node:net');
    const targets = ${JSON.stringify(destinations)};
    for (const t of targets) {
      const at = t.lastIndexOf(':');
      const socket = net.connect({ host: t.slice(0, at).replace(/^\\[|\\]$/g, ''), port: Number(t.slice(at + 1)) });
      socket.on('error', () => {});
    }
    setTimeout(() => process.exit(0), 300);`;
  return [process.execPath, '-e', script];
}

function runAudit(command) {
  const run = spawnSync(audit, ['--deployment', deployment, '--', ...command], { encoding: 'utf8', timeout: 30_000 });
  return { status: run.status, output: run.stdout + run.stderr };
}

describe('egress audit', () => {
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  const cases = [
    {
      what: 'a connect to an undeclared address fails the audit and names its process',
      command: connector('127.0.0.1:9', '192.0.2.1:443'),
      status: 1,
      lines: [/UNDECLARED 192\.0\.2\.1:443 +×1 +node \(pid \d+\)/, /loopback +127\.0\.0\.1:9 /, /FAILED: 1 destination/],
    },
    {
      what: 'a grandchild started through a shell is traced too',
      command: ['sh', '-c', `"${process.execPath}" -e "require('node:net').connect(80, '198.51.100.4').on('error', () => {}); setTimeout(() => process.exit(0), 300)"`],
      status: 1,
      lines: [/UNDECLARED 198\.51\.100\.4:80 /],
    },
    {
      what: 'an undeclared IPv6 address fails it too',
      command: connector('[2001:db8::1]:443'),
      status: 1,
      lines: [/UNDECLARED \[2001:db8::1\]:443 /],
    },
    {
      what: 'the declared origin at another port is still undeclared',
      command: connector('192.0.2.7:443'),
      status: 1,
      lines: [/UNDECLARED 192\.0\.2\.7:443 /],
    },
    {
      what: 'loopback, local sockets and the declared origin pass',
      command: connector('127.0.0.1:9', '[::1]:9', '192.0.2.7:8443'),
      status: 0,
      lines: [/declared +192\.0\.2\.7:8443 /, /loopback +\[::1\]:9 /, /passed: every destination/],
    },
  ];
  for (const c of cases) {
    test(c.what, () => {
      const { status, output } = runAudit(c.command);
      assert.equal(status, c.status, output);
      for (const line of c.lines) assert.match(output, line);
    });
  }

  test('a failing command fails the audit with its own status', () => {
    const { status, output } = runAudit(['sh', '-c', 'exit 7']);
    assert.equal(status, 7, output);
    assert.match(output, /the audited command failed \(status 7\)/);
  });
});
