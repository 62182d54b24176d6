import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { licenceNotices } from './licence_notices';

// The deployment file of this build's flavour: CMake names it in ORVEX_DEPLOYMENT_JSON (the
// same file its generated header is made from); `npm run dev` and the tests use the product's.
const deploymentFile = path.resolve(process.env.ORVEX_DEPLOYMENT_JSON || fileURLToPath(new URL('../cmake/deployment.json', import.meta.url)));
const deployment: Record<string, unknown> = JSON.parse(fs.readFileSync(deploymentFile, 'utf8'));

// Every deployment value must be a non-empty string: a missing one fails the build
// instead of reaching the page as `undefined`.
const deploymentKeys = [
  'flavour',
  'appId',
  'productName',
  'version',
  'build',
  'cloudHost',
  'minimaxHost',
  'minimaxChatUrl',
  'minimaxKeyPage',
  'anthropicHost',
  'anthropicMessagesUrl',
  'anthropicKeyPage',
  'gmailOrigin',
] as const satisfies readonly (keyof OrvexDeployment)[];
for (const key of deploymentKeys) {
  const value = deployment[key];
  if (typeof value !== 'string' || value === '') {
    throw new Error(`${deploymentFile}: "${key}" must be a non-empty string`);
  }
}
// Only the known values reach the page.
const pageDeployment = Object.fromEntries(deploymentKeys.map((key) => [key, deployment[key]]));

// The host embeds index.html, one entry module script, the route chunks it imports on demand,
// and one style sheet, and serves index.html under a CSP whose script-src is 'self' plus the
// entry script's digest: no inline script, and every file under /assets/ with a name the
// host's embedding expects. All CSS goes into the one sheet, so loading a route chunk never
// waits for a style sheet (or shows a screen unstyled).
const entryName = 'assets/onb-onboarding-[hash]';
// A route chunk is named after the group module it serves (setup_screens, workspace_screens);
// the code both share goes into one chunk of its own.
const chunkName = (chunk: { isDynamicEntry: boolean }) => (chunk.isDynamicEntry ? 'assets/route-[name]-[hash].js' : 'assets/route-shared-[hash].js');

// Fails the build when its output breaks what the host relies on: index.html, one entry
// script and one style sheet under /assets/ (both tags with crossorigin, no inline script),
// any further scripts only as chunks the code imports.
function hostAssetsGuard(): Plugin {
  return {
    name: 'orvex-host-assets-guard',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      const entry = /^assets\/onb-onboarding-[A-Za-z0-9_-]+\.(css|js)$/;
      const chunk = /^assets\/route-[A-Za-z0-9_-]+\.js$/;
      const unexpected = names.filter((name) => name !== 'index.html' && !entry.test(name) && !chunk.test(name));
      const ok =
        unexpected.length === 0 &&
        names.includes('index.html') &&
        names.filter((name) => entry.exec(name)?.[1] === 'js').length === 1 &&
        names.filter((name) => entry.exec(name)?.[1] === 'css').length === 1;
      if (!ok) this.error(`the host embeds index.html, one entry script, route chunks and one style sheet; the build made: ${names.join(', ')}`);
      // What the entry imports statically loads before the first screen: route chunks are
      // for import() only.
      for (const output of Object.values(bundle)) {
        if (output.type === 'chunk' && output.isEntry && output.imports.length > 0) {
          this.error(`the entry script imports ${output.imports.join(', ')} before its first screen`);
        }
      }

      const page = bundle['index.html'];
      const html = page?.type === 'asset' ? String(page.source) : '';
      const scripts = html.match(/<script\b[^>]*>/g) ?? [];
      const sheets = html.match(/<link\b[^>]*rel="stylesheet"[^>]*>/g) ?? [];
      const problems: string[] = [];
      if (scripts.length !== 1 || sheets.length !== 1) problems.push('expected one script tag and one style sheet link');
      if (/<link\b[^>]*rel="modulepreload"/.test(html)) problems.push('a route chunk is preloaded by the entry document');
      for (const tag of [...scripts, ...sheets]) {
        if (!/\scrossorigin[\s>=]/.test(tag)) problems.push(`no crossorigin: ${tag}`);
        if (!/\s(src|href)="\/assets\/onb-onboarding-/.test(tag)) problems.push(`not the entry under /assets/: ${tag}`);
      }
      if (/<style\b|\son[a-z]+=/i.test(html)) problems.push('inline style element or event handler attribute');
      if (problems.length > 0) this.error(`index.html: ${problems.join('; ')}`);
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: false,
  // The guard checks the application's files; the notices (licences.txt, and Vite's list
  // under .vite/) are added after it.
  plugins: [vue(), hostAssetsGuard(), licenceNotices(String(deployment.productName), String(deployment.version))],
  define: {
    __ORVEX_DEPLOYMENT__: JSON.stringify(pageDeployment),
  },
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    // No preload helper and no polyfill (the polyfill is an inline script).
    modulePreload: false,
    cssCodeSplit: false,
    // Imported images and fonts become data: URLs (allowed by img-src and font-src) rather
    // than extra files the host would not embed.
    assetsInlineLimit: () => true,
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: `${entryName}.js`,
        chunkFileNames: chunkName,
        assetFileNames: `${entryName}[extname]`,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
