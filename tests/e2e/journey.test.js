// The whole journey in the real demo build, every step checked on screen: set-up from a
// fresh profile to the reveal, the workspace, a restart, a hidden start and the quit, with
// axe-core and a Tab walk on every screen (lib/journey.js holds the steps; `make run`
// walks the same ones headless). The steps run in order on one profile; after a failed
// step the rest are skipped. ORVEX_E2E_SHOTS names a folder for screenshots.
import { after, before, describe, test } from 'node:test';
import { createJourney } from './lib/journey.js';

const devcloudBinary = process.env.ORVEX_DEVCLOUD_BIN;
const demo = process.env.ORVEX_DEPLOYMENT === 'demo';
const skip = !demo ? 'runs in the demo build only (ORVEX_DEPLOYMENT=demo)' : !devcloudBinary && 'ORVEX_DEVCLOUD_BIN is not set';

describe('the whole journey in the demo build', { skip }, () => {
  const journey = createJourney({
    devcloudBinary,
    shotsDir: process.env.ORVEX_E2E_SHOTS || null,
    say: (line) => process.stdout.write(`#${line}\n`),
  });
  let failed = null;
  before(() => journey.start());
  after(async () => {
    await journey.stop();
    // The accessibility counts of every screen visited, once more as one table.
    for (const a of journey.audits) {
      const c = a.counts;
      process.stdout.write(`# axe ${a.name.padEnd(28)} critical ${c.critical}  serious ${c.serious}  moderate ${c.moderate}  minor ${c.minor}\n`);
    }
  });

  for (const step of journey.steps) {
    test(step.title, { skip: step.skip, timeout: 400_000 }, async (t) => {
      if (failed) return t.skip(`after the failed step "${failed}"`);
      try {
        await step.run();
      } catch (error) {
        failed = step.title;
        throw error;
      }
    });
  }
});
