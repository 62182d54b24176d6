// The author's own words in a mail body: quoted lines left out, and nothing after the
// signature, a list footer or the header of a quoted or forwarded message.

/** A quoted line: ">" first, or a short supercite prefix such as "DQ> ". */
const QUOTED = /^\s*(>|[A-Za-z]{1,4}>(\s|$))/;
/** Lines after which only someone else's text or boilerplate follows. */
const ENDS_OWN_TEXT = [
  /^-- ?$/, // signature delimiter
  /^_{5,}\s*$/, // mailing-list footer rule
  /^\s*-{2,}\s*(original message|forwarded message|forwarded by)\b/i,
  /^\s*begin forwarded message\s*:/i,
];
/** "On Monday, Ann wrote:" and the like: names the author of what follows. */
const ATTRIBUTION = /\b(wrote|writes|said)\s*:\s*$/i;

/** The body's own text, lines joined with "\n". */
export function ownText(body) {
  const lines = String(body ?? '').split(/\r?\n/);
  const own = [];
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (ENDS_OWN_TEXT.some((end) => end.test(line))) break;
    if (QUOTED.test(line)) continue;
    if (ATTRIBUTION.test(line)) {
      // Followed by ">" lines the reply is interleaved and own text may come back after them;
      // followed by plain text it is a pasted original, none of it the author's.
      let next = i + 1;
      while (next < lines.length && lines[next].trim() === '') next += 1;
      if (next < lines.length && !QUOTED.test(lines[next])) break;
      continue;
    }
    own.push(line);
  }
  return own.join('\n');
}
