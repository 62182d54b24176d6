import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { licenceNotices } from './licence_notices';

// The deployment file of this build's flavour: CMake names it in ORVEX_DEPLOYMENT_JSON (the
// same file its generated header is made from); `npm run dev` and the tests use the product's.
const deploymentFile = path.resolve(
  process.env.ORVEX_DEPLOYMENT_JSON || fileURLToPath(new URL('../cmake/deployment.json', import.meta.url)),
);
const deployment: Record<string, unknown> = JSON.parse(fs.readFileSync(deploymentFile, 'utf8'));

// Every deployment value must be a non-empty string: a missing one fails the build
// instead of reaching the page as `undefined`.
const deploymentKeys = [
  'flavour', 'appId', 'productName', 'version', 'build', 'cloudHost', 'minimaxHost', 'minimaxChatUrl',
  'minimaxKeyPage', 'anthropicHost', 'anthropicMessagesUrl', 'anthropicKeyPage', 'gmailOrigin',
] as const satisfies readonly (keyof OrvexDeployment)[];
for (const key of deploymentKeys) {
  const value = deployment[key];
  if (typeof value !== 'string' || value === '') {
    throw new Error(`${deploymentFile}: "${key}" must be a non-empty string`);
  }
}
// Only the known values reach the page.
const pageDeployment = Object.fromEntries(deploymentKeys.map((key) => [key, deployment[key]]));

// The host embeds exactly three files (index.html, one module script, one style sheet) and
// serves index.html under a CSP whose script-src is 'self' plus the entry script's digest, so
// the build must produce one chunk, one CSS file and no inline script.
const entryName = 'assets/onb-onboarding-[hash]';

// Fails the build when its output breaks what the host relies on: exactly index.html, one
// script and one style sheet under /assets/, both tags with crossorigin, no inline script.
function hostAssetsGuard(): Plugin {
  return {
    name: 'orvex-host-assets-guard',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      const hashed = /^assets\/onb-onboarding-[A-Za-z0-9_-]+\.(css|js)$/;
      const ok =
        names.length === 3 &&
        names.includes('index.html') &&
        names.filter((name) => hashed.exec(name)?.[1] === 'js').length === 1 &&
        names.filter((name) => hashed.exec(name)?.[1] === 'css').length === 1;
      if (!ok) this.error(`the host embeds exactly three files; the build made: ${names.join(', ')}`);

      const page = bundle['index.html'];
      const html = page?.type === 'asset' ? String(page.source) : '';
      const scripts = html.match(/<script\b[^>]*>/g) ?? [];
      const sheets = html.match(/<link\b[^>]*rel="stylesheet"[^>]*>/g) ?? [];
      const problems: string[] = [];
      if (scripts.length !== 1 || sheets.length !== 1) problems.push('expected one script tag and one style sheet link');
      for (const tag of [...scripts, ...sheets]) {
        if (!/\scrossorigin[\s>=]/.test(tag)) problems.push(`no crossorigin: ${tag}`);
        if (!/\s(src|href)="\/assets\//.test(tag)) problems.push(`not an absolute /assets/ URL: ${tag}`);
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
        codeSplitting: false,
        entryFileNames: `${entryName}.js`,
        chunkFileNames: `${entryName}.js`,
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
