// Writes the package's machine-readable copyright file (copyright format 1.0): the
// paragraphs of copyright.in (Orvex and the C++ code compiled into its programs), then one
// Files paragraph for each npm package bundled into the front end, taken from the list
// Vite's licence output wrote at build time (web-dist/.vite/licences.json). Each
// paragraph carries the package's own copyright lines and its own licence file, so the
// file follows the front end's dependencies without anyone copying a notice by hand.
//
//   node copyright.mjs <copyright.in> <licences.json> <output>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Licences Debian ships in /usr/share/common-licenses: the copyright file refers to that
// copy instead of repeating the text.
const commonLicences = new Map([
  ['Apache-2.0', 'Apache-2.0'],
  ['CC0-1.0', 'CC0-1.0'],
  ['GPL-2.0', 'GPL-2'],
  ['GPL-2.0-only', 'GPL-2'],
  ['GPL-2.0-or-later', 'GPL-2'],
  ['GPL-3.0', 'GPL-3'],
  ['GPL-3.0-only', 'GPL-3'],
  ['GPL-3.0-or-later', 'GPL-3'],
  ['LGPL-2.1', 'LGPL-2.1'],
  ['LGPL-2.1-only', 'LGPL-2.1'],
  ['LGPL-2.1-or-later', 'LGPL-2.1'],
  ['LGPL-3.0', 'LGPL-3'],
  ['LGPL-3.0-only', 'LGPL-3'],
  ['LGPL-3.0-or-later', 'LGPL-3'],
  ['MPL-2.0', 'MPL-2.0'],
]);

// A copyright line: "Copyright 2020 …", "Copyright (c) …", "(c) …", "© …"; not the
// licence's own sentences about "the above copyright notice" or "copyright holders".
const copyrightLine = /^\s*(?:copyright\b(?!\s+(?:notice|holders?|owners?|and|law|protection)\b)|\(c\)\s|©)/i;

/** The copyright lines of a licence text, as they stand. */
export function copyrightLines(text) {
  return text
    .split('\n')
    .filter((line) => copyrightLine.test(line))
    .map((line) => line.trim());
}

/** A multi-line field value: continuation lines indented by one space, empty ones as " .". */
export function continuation(lines) {
  return lines.map((line) => {
    const trimmed = line.replace(/\s+$/, '');
    return trimmed === '' ? ' .' : ` ${trimmed}`;
  });
}

function field(name, firstLine, moreLines = []) {
  return [`${name}: ${firstLine}`, ...continuation(moreLines)];
}

/** The Files paragraph of one bundled package. */
export function packageParagraph(item) {
  const name = item.name;
  const identifier = (item.identifier ?? '').trim();
  const text = (item.text ?? '').trim();
  if (!/^[@a-z0-9][@a-z0-9._/-]*$/i.test(name) || name.includes('..')) {
    throw new Error(`unexpected npm package name ${JSON.stringify(name)}`);
  }
  if (identifier === '' || text === '') {
    throw new Error(`${name}@${item.version} has no licence identifier or no licence file`);
  }
  const owners = copyrightLines(text);
  const [first = `the authors of ${name} (its licence file names no holder)`, ...rest] = owners;
  const common = commonLicences.get(identifier);
  const licence = common
    ? [
        ...owners,
        ...(owners.length > 0 ? [''] : []),
        `On Debian systems, the complete text of the ${identifier} licence can be found in`,
        `/usr/share/common-licenses/${common}.`,
      ]
    : text.split('\n');
  return [
    `Files: web/node_modules/${name}/*`,
    ...field('Copyright', first, rest),
    // A full text in the paragraph itself: two packages under one identifier may word
    // their licence files differently, and each keeps its own.
    ...field('License', identifier, licence),
    `Comment: ${name} ${item.version}, bundled into the front end of /usr/bin/orvex.`,
  ].join('\n');
}

/** The whole file: the static paragraphs, then one per bundled package. */
export function renderCopyright(header, packages) {
  const paragraphs = [header.trim(), ...packages.map(packageParagraph)];
  return `${paragraphs.join('\n\n')}\n`;
}

function main(argv) {
  if (argv.length !== 3) {
    throw new Error('usage: node copyright.mjs <copyright.in> <licences.json> <output>');
  }
  const [headerFile, listFile, outFile] = argv;
  const packages = JSON.parse(fs.readFileSync(listFile, 'utf8'));
  if (!Array.isArray(packages)) throw new Error(`${listFile}: not a list of packages`);
  const text = renderCopyright(fs.readFileSync(headerFile, 'utf8'), packages);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, text);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`copyright.mjs: ${error.message}`);
    process.exit(1);
  }
}
