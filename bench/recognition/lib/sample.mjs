// A seeded, repeatable pick of corpus files: the files ordered by the SHA-256 of
// "<seed>:<file>", the first `count` taken (optionally only those a test accepts), then listed
// in name order.

import { createHash } from 'node:crypto';

/** The files in seeded order. */
export function seededOrder(files, seed) {
  const key = (file) => createHash('sha256').update(`${seed}:${file}`).digest('hex');
  return files
    .map((file) => ({ file, key: key(file) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
    .map(({ file }) => file);
}

export function seededSample(files, seed, count) {
  return seededOrder(files, seed).slice(0, count).sort();
}

/**
 * The first `count` files in seeded order that `accepts` (an async test of one file), in name
 * order. Files are tested in seeded order and only until `count` are found.
 */
export async function seededSampleMatching(files, seed, count, accepts) {
  const picked = [];
  for (const file of seededOrder(files, seed)) {
    if (picked.length >= count) break;
    if (await accepts(file)) picked.push(file);
  }
  return picked.sort();
}
