// The licence notices of the npm packages bundled into the front end, served by the host
// at /licences.txt. Vite's own licence output (`build.license`) collects them from each
// bundled package's package.json and licence file; this plugin turns that list into the
// page users read, and fails the build when a bundled package brings no licence file, so
// no dependency ships without its notice. Vite's list stays in the build output under
// .vite/ for the Debian copyright file, which is made from it.
import type { Plugin } from 'vite';

/** One bundled package as Vite's licence output lists it. */
export interface BundledPackage {
  name: string;
  version: string;
  identifier?: string;
  text?: string;
}

/** Where `build.license` writes its list (Vite's metadata folder, which the host does not serve). */
export const licenceListFile = '.vite/licences.json';
/** The notices page, served at "/licences.txt". */
export const licenceNoticesFile = 'licences.txt';

const rule = '-'.repeat(72);

export function renderNotices(product: string, version: string, packages: readonly BundledPackage[]): string {
  const parts = [
    `${product} ${version}: licences of the software in its front end`,
    '',
    `${product} includes the following packages. Each is listed with its version and`,
    'licence, followed by the licence file it is distributed with.',
  ];
  for (const item of packages) {
    parts.push('', rule, `${item.name} ${item.version}`, `Licence: ${item.identifier ?? ''}`, '', (item.text ?? '').trim());
  }
  return `${parts.join('\n')}\n`;
}

/** Packages that cannot be shipped: no licence identifier or no licence file. */
export function packagesWithoutNotice(packages: readonly BundledPackage[]): string[] {
  return packages.filter((item) => !item.identifier?.trim() || !item.text?.trim()).map((item) => `${item.name}@${item.version}`);
}

export function licenceNotices(product: string, version: string): Plugin {
  return {
    name: 'orvex-licence-notices',
    apply: 'build',
    config() {
      return { build: { license: { fileName: licenceListFile } } };
    },
    generateBundle: {
      // After vite:license has added its list to the bundle.
      order: 'post',
      handler(_options, bundle) {
        const list = bundle[licenceListFile];
        if (list?.type !== 'asset') {
          this.error(`Vite wrote no licence list at ${licenceListFile}`);
        }
        const packages = JSON.parse(String(list.source)) as BundledPackage[];
        const missing = packagesWithoutNotice(packages);
        if (missing.length > 0) {
          this.error(`bundled packages without a licence identifier and licence file: ${missing.join(', ')}`);
        }
        this.emitFile({
          type: 'asset',
          fileName: licenceNoticesFile,
          source: renderNotices(product, version, packages),
        });
      },
    },
  };
}
