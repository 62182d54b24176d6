// @vitest-environment node
/// <reference types="node" />
// Real Vite builds of a one-file app that bundles small packages from its own node_modules,
// with the plugin registered as the app's Vite config registers it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { afterEach, describe, expect, it } from 'vitest';
import { licenceListFile, licenceNotices, licenceNoticesFile, type BundledPackage } from './licence_notices';

interface FixturePackage {
  name: string;
  version: string;
  license?: string;
  files?: Record<string, string>;
}

const mit = (holder: string) => `MIT License\n\nCopyright (c) 2024 ${holder}\n\nPermission is hereby granted, free of charge, …\n`;

let root: string | undefined;
afterEach(() => {
  if (root) fs.rmSync(root, { recursive: true, force: true });
  root = undefined;
});

// An app whose entry uses one export of each package (so each is bundled), plus a
// package it installs but never imports.
function fixture(packages: FixturePackage[]): string {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-licences-'));
  const imports: string[] = [];
  packages.forEach((item, index) => {
    const dir = path.join(root!, 'node_modules', item.name);
    fs.mkdirSync(dir, { recursive: true });
    const manifest = { name: item.name, version: item.version, type: 'module', main: 'index.js', license: item.license };
    fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(manifest));
    fs.writeFileSync(path.join(dir, 'index.js'), `export const value${index} = ${JSON.stringify(item.name)};\n`);
    for (const [file, text] of Object.entries(item.files ?? {})) fs.writeFileSync(path.join(dir, file), text);
    imports.push(`import { value${index} } from '${item.name}';\nconsole.log(value${index});`);
  });
  const unused = path.join(root, 'node_modules', 'never-imported');
  fs.mkdirSync(unused, { recursive: true });
  fs.writeFileSync(path.join(unused, 'package.json'), JSON.stringify({ name: 'never-imported', version: '1.0.0' }));
  fs.writeFileSync(path.join(root, 'main.js'), `${imports.join('\n')}\n`);
  fs.writeFileSync(path.join(root, 'index.html'), '<!doctype html><script type="module" src="/main.js"></script>\n');
  return root;
}

async function buildApp(dir: string): Promise<void> {
  await build({
    root: dir,
    configFile: false,
    logLevel: 'silent',
    plugins: [licenceNotices('Orvex', '9.8.7')],
    build: { outDir: 'dist', minify: false },
  });
}

const read = (dir: string, file: string) => fs.readFileSync(path.join(dir, 'dist', file), 'utf8');

describe('the licence notices of a build', () => {
  it('lists every bundled package with its licence file, and only those', async () => {
    const dir = fixture([
      { name: 'zeta-widgets', version: '2.0.1', license: 'MIT', files: { LICENSE: mit('Zeta Authors') } },
      { name: '@scope/alpha', version: '0.3.0', license: 'ISC', files: { 'LICENCE.md': 'ISC License\n\nCopyright 2023 Alpha\n' } },
      { name: 'copying-lib', version: '1.0.0', license: 'BSD-2-Clause', files: { COPYING: 'Copyright 2022 C.\n\nBSD text\n' } },
    ]);
    await buildApp(dir);

    const notices = read(dir, licenceNoticesFile);
    expect(notices.startsWith('Orvex 9.8.7: licences of the software in its front end\n')).toBe(true);
    const sections = notices.split(`\n${'-'.repeat(72)}\n`).slice(1);
    expect(sections).toEqual([
      '@scope/alpha 0.3.0\nLicence: ISC\n\nISC License\n\nCopyright 2023 Alpha\n',
      'copying-lib 1.0.0\nLicence: BSD-2-Clause\n\nCopyright 2022 C.\n\nBSD text\n',
      `zeta-widgets 2.0.1\nLicence: MIT\n\n${mit('Zeta Authors')}`,
    ]);
    expect(notices).not.toContain('never-imported');

    // The list the Debian copyright file is made from, beside the served files.
    const list = JSON.parse(read(dir, licenceListFile)) as BundledPackage[];
    expect(list.map((item) => [item.name, item.version, item.identifier])).toEqual([
      ['@scope/alpha', '0.3.0', 'ISC'],
      ['copying-lib', '1.0.0', 'BSD-2-Clause'],
      ['zeta-widgets', '2.0.1', 'MIT'],
    ]);
  });

  it.each([
    ['no licence file', { license: 'MIT' }],
    ['no licence identifier', { files: { LICENSE: mit('Quiet') } }],
    ['an empty licence file', { license: 'MIT', files: { LICENSE: '  \n' } }],
  ])('fails the build for a bundled package with %s', async (_case, shape) => {
    const dir = fixture([
      { name: 'fine', version: '1.0.0', license: 'MIT', files: { LICENSE: mit('Fine') } },
      { name: 'unnoticed', version: '4.5.6', ...shape },
    ]);
    await expect(buildApp(dir)).rejects.toThrow('bundled packages without a licence identifier and licence file: unnoticed@4.5.6');
    expect(fs.existsSync(path.join(dir, 'dist', licenceNoticesFile))).toBe(false);
  });
});
