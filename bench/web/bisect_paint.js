#!/usr/bin/env node
// Finds what the painting of the capability list costs: one app, one page, and a set of CSS
// variants injected in turn (a <style> after the app's own), timed round-robin so that the
// machine's other load falls on every variant alike. Prints, per variant, the median first
// screen of 10,000 records, the median and 90th percentile of the scroll's frames, and the CPU
// time the app's processes and the X server spent on one run (cpu_time.js).
//
//   scripts/with-session node bench/web/bisect_paint.js [build dir] [--rounds 4] [--scroll-frames 15]
//     [--variants file.json]   a JSON object { name: css, ... }; the defaults below otherwise
import fs from 'node:fs';
import { cpuMs, nameOf, tree, xServer } from './cpu_time.js';
import { openListPage, options, percentile, sorted } from './list_page.js';

const opts = options(process.argv.slice(2), { rounds: 4, 'scroll-frames': 15, count: 10_000, variants: '', width: 0, height: 0 });

const defaults = {
  'as shipped': '',
  'cards with a 2 px blurred shadow': '.cap-card { box-shadow: 0 1px 2px var(--shadow) !important; }',
  'no shadows at all': '* { box-shadow: none !important; }',
  'no radius': '* { border-radius: 0 !important; }',
  'text-rendering auto': 'body { text-rendering: auto !important; }',
  'no ellipsis': '* { text-overflow: clip !important; }',
  'card text invisible': '.cap-card * { visibility: hidden !important; }',
  'cards invisible': '.cap-row { visibility: hidden !important; }',
  'side bar invisible': '.side { visibility: hidden !important; }',
  'everything invisible': 'body { visibility: hidden !important; }',
};
const variants = opts.variants ? JSON.parse(fs.readFileSync(opts.variants, 'utf8')) : defaults;
const size = opts.width > 0 ? { width: opts.width, height: opts.height } : null;

const page = await openListPage({ buildDir: opts.buildDir, window: size });
try {
  const { browser } = page;
  const viewport = await browser.execute(() => `${innerWidth}x${innerHeight}`);
  const app = tree(page.pid);
  const x = xServer();
  console.log(`viewport ${viewport}; processes ${app.map((pid) => `${pid} ${nameOf(pid)}`).join(', ')}, X server ${x}`);
  const results = Object.fromEntries(Object.keys(variants).map((name) => [name, { first: [], frames: [], appCpu: [], xCpu: [], perProcess: app.map(() => 0) }]));
  for (let round = 0; round < opts.rounds; round++) {
    for (const [name, css] of Object.entries(variants)) {
      await browser.execute((text) => {
        let style = document.getElementById('bisect-style');
        if (!style) {
          style = document.createElement('style');
          style.id = 'bisect-style';
          document.head.append(style);
        }
        style.textContent = text;
      }, css);
      const [appBefore, xBefore] = [cpuMs(app), cpuMs(x ? [x] : [])];
      const eachBefore = app.map((pid) => cpuMs([pid]));
      const timing = await page.time(opts.count, opts['scroll-frames']);
      results[name].appCpu.push(cpuMs(app) - appBefore);
      results[name].xCpu.push(cpuMs(x ? [x] : []) - xBefore);
      app.forEach((pid, at) => (results[name].perProcess[at] += cpuMs([pid]) - eachBefore[at]));
      results[name].first.push(timing.firstScreenMs);
      results[name].frames.push(...timing.frames);
    }
    process.stderr.write(`round ${round + 1} done\n`);
  }
  const idle = sorted(await page.idleFrames(30));
  console.log(`idle frames median ${percentile(idle, 50).toFixed(0)} ms`);
  console.log('variant                           first screen   scroll median   scroll p90   app CPU/run   X CPU/run');
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  for (const [name, { first, frames, appCpu, xCpu, perProcess }] of Object.entries(results)) {
    const f = sorted(frames);
    console.log(
      `${name.padEnd(32)} ${percentile(sorted(first), 50).toFixed(0).padStart(8)} ms ${percentile(f, 50).toFixed(0).padStart(11)} ms ${percentile(f, 90).toFixed(0).padStart(9)} ms ${mean(appCpu).toFixed(0).padStart(10)} ms ${mean(xCpu).toFixed(0).padStart(8)} ms   (${perProcess.map((ms) => (ms / appCpu.length).toFixed(0)).join(' / ')})`,
    );
  }
} finally {
  await page.end();
}
