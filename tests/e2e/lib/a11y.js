// Accessibility checks on the screen a WebDriver session shows: axe-core's rules (injected
// into the page through WebDriver, so the page's own policy does not apply), and the
// keyboard: every control reached with Tab, in document order, each showing where the
// focus is.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { waitFor } from './harness.js';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const BLOCKING_IMPACTS = ['serious', 'critical'];

// Runs axe-core on the whole document. Answers { counts: {critical, serious, moderate,
// minor}, blocking: [{ id, impact, help, targets }] } where `blocking` holds the
// violations of the impacts that fail a screen.
export async function axeAudit(browser) {
  const present = await browser.execute(() => typeof window.axe === 'object');
  if (!present) await browser.execute(`${axeSource}\nreturn true;`);
  const result = await browser.executeAsync((done) => {
    window.axe
      .run(document, { resultTypes: ['violations'] })
      .then(
        (r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')) })) }),
        (error) => done({ failed: String(error) }),
      );
  });
  if (result.failed) throw new Error(`axe-core did not run: ${result.failed}`);
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of result.violations) counts[v.impact] = (counts[v.impact] ?? 0) + v.targets.length;
  const blocking = result.violations.filter((v) => BLOCKING_IMPACTS.includes(v.impact));
  return { counts, blocking };
}

export function describeBlocking(blocking) {
  return blocking.map((v) => `${v.impact} ${v.id} (${v.help}): ${v.targets.join(', ')}`).join('\n');
}

// The page's side of the keyboard walk (sent to the page as source, so self-contained):
// 'expected' lists the controls Tab must reach; 'note' (through executeAsync) records the
// element Tab reached and whether it shows a focus indicator. Elements are named by a short selector-like text for the report.
function pageKeyboard(op, done) {
  const describe = (el) => {
    if (!el || el === document.body) return 'body';
    const tag = el.tagName.toLowerCase();
    const hook = [...el.attributes].find((a) => a.name.startsWith('data-') && !a.name.startsWith('data-v-'));
    const label = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('name') || '').trim().replace(/\s+/g, ' ').slice(0, 30);
    return `${tag}${el.id ? `#${el.id}` : ''}${hook ? `[${hook.name}${hook.value ? `=${hook.value}` : ''}]` : ''}${label ? ` "${label}"` : ''}`;
  };
  if (op === 'expected') {
    // An open modal dialog keeps Tab inside it: only its controls are expected. (What is
    // outside may still lack aria-hidden: the ancestors of a live region stay exposed.)
    const modal = document.querySelector('[aria-modal="true"], [role="alertdialog"][data-state="open"], [role="dialog"][data-state="open"], dialog[open]');
    const candidates = (modal ?? document).querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]');
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // Inputs drawn by their label (chips, switches) are visually hidden yet focusable.
      const drawnByLabel = el.matches('input[type="checkbox"], input[type="radio"]') && el.closest('label');
      return (drawnByLabel || (box.width > 0 && box.height > 0)) && style.visibility !== 'hidden' && style.display !== 'none';
    };
    const radioGroups = new Set();
    const controls = [];
    for (const el of candidates) {
      if (el.tabIndex < 0 || el.disabled || el.closest('[inert], [aria-hidden="true"], fieldset[disabled]') || !shown(el)) continue;
      if (el.matches('input[type="hidden"]')) continue;
      if (el.matches('input[type="radio"]')) {
        // One stop per radio group: the checked one, else the first.
        if (radioGroups.has(el.name)) continue;
        radioGroups.add(el.name);
        const group = [...document.querySelectorAll('input[type="radio"]')].filter((r) => r.name === el.name && !r.disabled);
        controls.push(group.find((r) => r.checked) ?? group[0]);
        continue;
      }
      controls.push(el);
    }
    window.__kbdControls = controls;
    document.activeElement?.blur?.();
    return controls.map(describe);
  }
  const el = document.activeElement;
  const ring = (node) => {
    if (!node || node.nodeType !== 1) return false;
    const style = getComputedStyle(node);
    const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
    return outline || (style.boxShadow && style.boxShadow !== 'none');
  };
  // The ring may be drawn by the control or, for label-drawn inputs, by their label; it
  // may fade in, so it has a second to appear.
  const shows = () => ring(el) || (el?.matches?.('input') && (ring(el.closest('label')) || ring(el.nextElementSibling)));
  const deadline = Date.now() + 1_000;
  const check = () => {
    const visible = Boolean(shows());
    if (visible || Date.now() > deadline) done({ index: (window.__kbdControls ?? []).indexOf(el), name: describe(el), visible });
    else setTimeout(check, 50);
  };
  check();
}

// Presses Tab through the screen. Answers { expected, reached, outOfOrder, unringed, missed }:
// the controls Tab must reach, the order it reached them, any that came out of document
// order, any without a visible focus indicator, and any never reached.
export async function keyboardWalk(browser, { raise } = {}) {
  // The window must have the keyboard focus (`raise` brings it forward when it lost it,
  // e.g. to a resize under Xvfb, which has no window manager to give it back).
  if (!(await browser.execute(() => document.hasFocus()))) await raise?.();
  await waitFor(() => browser.execute(() => document.hasFocus()), { what: 'the window taking the keyboard focus', ms: 5_000 });
  const expected = await browser.execute(pageKeyboard, 'expected');
  const reached = [];
  const indices = [];
  const unringed = [];
  // Date and time fields take one Tab per part (hours, minutes, …), so allow a few per control.
  const limit = expected.length * 4 + 4;
  for (let press = 0; press < limit; press++) {
    await browser.keys(['Tab']);
    const note = await browser.executeAsync(pageKeyboard, 'note');
    if (note.index >= 0 && note.index === indices.at(-1)) continue; // the next part of the same field
    if (note.index >= 0 && indices.includes(note.index)) break; // round the page once
    reached.push(note.name);
    if (note.index < 0) continue; // outside the page, or an element not counted as a control
    indices.push(note.index);
    if (!note.visible) unringed.push(note.name);
    if (indices.length === expected.length) break;
  }
  // Document order, allowing one wrap (the walk may start after the first control).
  let wraps = 0;
  const outOfOrder = [];
  for (let i = 1; i < indices.length; i++) {
    if (indices[i] < indices[i - 1]) {
      wraps += 1;
      if (wraps > 1 || indices[i] !== 0) outOfOrder.push(expected[indices[i]]);
    }
  }
  const missed = expected.filter((_, i) => !indices.includes(i));
  return { expected, reached, outOfOrder, unringed, missed };
}
