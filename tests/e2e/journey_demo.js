#!/usr/bin/env node
// The headless `make run`: walks the whole journey (lib/journey.js) in the demo build,
// printing every step as it goes and saving a screenshot of every screen into the folder
// given as the first argument; ends with the list of screenshots. Runs inside
// scripts/with-session (Xvfb, a private D-Bus session and keyring); needs ORVEX_BUILD_DIR
// and ORVEX_DEVCLOUD_BIN.
import fs from 'node:fs';
import path from 'node:path';
import { createJourney } from './lib/journey.js';

const shotsDir = path.resolve(process.argv[2] ?? 'screenshots');
const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
if (!devcloudBinary || !process.env.ORVEX_BUILD_DIR) {
  console.error('journey_demo: set ORVEX_BUILD_DIR and ORVEX_DEVCLOUD_BIN (scripts/demo does)');
  process.exit(2);
}

// Last run's pictures go, so the folder shows this run only.
fs.mkdirSync(shotsDir, { recursive: true });
for (const name of fs.readdirSync(shotsDir)) if (name.endsWith('.png')) fs.rmSync(path.join(shotsDir, name));

const journey = createJourney({ devcloudBinary, shotsDir, say: (line) => console.log(line) });
let status = 0;
const started = Date.now();
try {
  console.log('Orvex demo: the whole journey, headless (orvex-devcloud stands in for the outside services)');
  await journey.start();
  let number = 0;
  for (const step of journey.steps) {
    number += 1;
    if (step.skip) {
      console.log(`${number}. ${step.title} — skipped: ${step.skip}`);
      continue;
    }
    console.log(`${number}. ${step.title}`);
    await step.run();
    console.log('   ✓');
  }
} catch (error) {
  status = 1;
  console.error(`\n✗ ${error.stack ?? error}`);
} finally {
  await journey.stop();
}

console.log(`\nAccessibility (axe-core) per screen:`);
for (const a of journey.audits) {
  const c = a.counts;
  console.log(`  ${a.name.padEnd(28)} critical ${c.critical}  serious ${c.serious}  moderate ${c.moderate}  minor ${c.minor}`);
}
console.log(`\nScreenshots (${journey.screenshots.length}):`);
for (const file of journey.screenshots) console.log(`  ${path.relative(process.cwd(), file)}`);
console.log(status === 0 ? `\nThe journey went through in ${Math.round((Date.now() - started) / 1000)} s.` : '\nThe journey stopped at the step above.');
process.exit(status);
