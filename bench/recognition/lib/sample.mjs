// A seeded, repeatable pick of corpus files: a folder's files ordered by the SHA-256 of
// "<seed>:<file>", the first `count` taken, then listed in name order.

import { createHash } from 'node:crypto';

export function seededSample(files, seed, count) {
  const key = (file) => createHash('sha256').update(`${seed}:${file}`).digest('hex');
  return files
    .map((file) => ({ file, key: key(file) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
    .slice(0, count)
    .map(({ file }) => file)
    .sort();
}
