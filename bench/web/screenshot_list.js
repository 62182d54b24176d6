#!/usr/bin/env node
// Saves a screenshot of the real app's capability list (10,000 records, first screen), to look
// at what the list's styles paint, at one window size.
//
//   scripts/with-session node bench/web/screenshot_list.js [build dir] --out list.png [--width 1200 --height 820]
//     [--focus 1]   the second card takes keyboard focus first (to see the focus ring)
import fs from 'node:fs';
import { openListPage, options } from './list_page.js';

const opts = options(process.argv.slice(2), { out: 'list.png', width: 1200, height: 820, count: 10_000, focus: 0 });
const page = await openListPage({ buildDir: opts.buildDir, window: { width: opts.width, height: opts.height } });
try {
  const { browser } = page;
  await page.time(opts.count, 0);
  if (opts.focus) {
    // Reached by keyboard, as a user would: into the list, then one card down. (A window
    // resized under a bare X server, with no window manager, loses the input focus and WebKit
    // then draws no focus ring: the line printed says whether the page has it.)
    await browser.execute(() => document.querySelector('[data-cap-card][tabindex="0"]')?.focus());
    await browser.keys(['ArrowDown']);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const viewport = await browser.execute(() => `${innerWidth}x${innerHeight}`);
  const focused = await browser.execute(() => `${document.activeElement?.getAttribute('data-cap-id') ?? document.activeElement?.id}, page has focus: ${document.hasFocus()}`);
  fs.writeFileSync(opts.out, Buffer.from(await browser.takeScreenshot(), 'base64'));
  console.log(`${opts.out}: viewport ${viewport}, focus on ${focused}`);
} finally {
  await page.end();
}
