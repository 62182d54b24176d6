// The copyright file's generator (packaging/debian/copyright.mjs), run as the build runs
// it: a real child process on small files, its output read back as deb822 paragraphs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const generator = path.resolve(here, '../../../packaging/debian/copyright.mjs');
const header = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: Orvex\n\n' +
  'Files: *\nCopyright: 2026 Quellion\nLicense: proprietary\n All rights reserved.\n';

function generate(packages) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-copyright-'));
  try {
    fs.writeFileSync(path.join(dir, 'copyright.in'), header);
    fs.writeFileSync(path.join(dir, 'licences.json'), JSON.stringify(packages));
    const out = path.join(dir, 'doc', 'copyright');
    const run = spawnSync(process.execPath, [generator, path.join(dir, 'copyright.in'), path.join(dir, 'licences.json'), out], {
      encoding: 'utf8',
    });
    return { status: run.status, stderr: run.stderr, text: run.status === 0 ? fs.readFileSync(out, 'utf8') : '' };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// deb822: paragraphs split by blank lines; a field's continuation lines start with a space.
function paragraphs(text) {
  return text
    .trimEnd()
    .split('\n\n')
    .map((block) => {
      const fields = {};
      let last;
      for (const line of block.split('\n')) {
        assert.ok(line.length > 0, 'no empty line inside a paragraph');
        if (line.startsWith(' ')) {
          assert.ok(last, `a continuation line opens the paragraph: ${line}`);
          fields[last].push(line === ' .' ? '' : line.slice(1));
        } else {
          const match = /^([A-Za-z-]+): ?(.*)$/.exec(line);
          assert.ok(match, `not a field: ${line}`);
          last = match[1];
          fields[last] = [match[2]];
        }
      }
      return fields;
    });
}

const mitText = 'MIT License\n\nCopyright (c) 2019-present Jane Roe\n(c) 2020 Acme Ltd.\n\n' +
  'The above copyright notice and this permission notice shall be included in all\ncopies.   \n\n\nTHE SOFTWARE IS PROVIDED "AS IS".';

test('each bundled package gets a Files paragraph with its own holders and licence', () => {
  const { status, stderr, text } = generate([
    { name: '@scope/widgets', version: '1.2.3', identifier: 'MIT', text: mitText },
    { name: 'intl-data', version: '3.0.0', identifier: 'Apache-2.0', text: 'Apache License\nVersion 2.0\n\nCopyright 2021 Big Co.\n\n   TERMS AND CONDITIONS\n' },
    { name: 'quiet', version: '0.0.1', identifier: 'ISC', text: 'Permission to use, copy, modify is granted.' },
  ]);
  assert.equal(status, 0, stderr);
  assert.ok(text.startsWith(header.trimEnd() + '\n\n'), 'the static paragraphs come first, as written');
  const [, , widgets, intl, quiet] = paragraphs(text);

  assert.deepEqual(widgets, {
    Files: ['web/node_modules/@scope/widgets/*'],
    Copyright: ['Copyright (c) 2019-present Jane Roe', '(c) 2020 Acme Ltd.'],
    // The package's own file, line for line; blank lines as " .", trailing blanks dropped.
    License: ['MIT', ...mitText.split('\n').map((line) => line.trimEnd())],
    Comment: ['@scope/widgets 1.2.3, bundled into the front end of /usr/bin/orvex.'],
  });
  // A licence Debian ships is referred to, not repeated (lintian asks for that).
  assert.deepEqual(intl.License, [
    'Apache-2.0',
    'Copyright 2021 Big Co.',
    '',
    'On Debian systems, the complete text of the Apache-2.0 licence can be found in',
    '/usr/share/common-licenses/Apache-2.0.',
  ]);
  assert.doesNotMatch(text, /TERMS AND CONDITIONS/);
  assert.deepEqual(quiet.Copyright, ['the authors of quiet (its licence file names no holder)']);
  assert.deepEqual(quiet.License, ['ISC', 'Permission to use, copy, modify is granted.']);
});

test('a package that cannot be described stops the build', () => {
  const cases = [
    [{ name: 'bare', version: '1.0.0', identifier: 'MIT', text: '  ' }, 'bare@1.0.0 has no licence identifier or no licence file'],
    [{ name: 'anon', version: '1.0.0', text: mitText }, 'anon@1.0.0 has no licence identifier or no licence file'],
    [{ name: '../../etc', version: '1.0.0', identifier: 'MIT', text: mitText }, 'unexpected npm package name "../../etc"'],
    [{ name: 'x\nFiles: *', version: '1.0.0', identifier: 'MIT', text: mitText }, 'unexpected npm package name "x\\nFiles: *"'],
  ];
  for (const [item, message] of cases) {
    const { status, stderr } = generate([item]);
    assert.equal(status, 1, item.name);
    assert.equal(stderr.trim(), `copyright.mjs: ${message}`);
  }
});
