import assert from 'node:assert/strict';
import { test } from 'node:test';
import { seededOrder, seededSample, seededSampleMatching } from './sample.mjs';

const files = Array.from({ length: 40 }, (_, i) => `easy-ham-${1 + (i % 2)}/${String(i).padStart(5, '0')}.json`);

test('a seeded sample is repeatable, depends on the seed, and lists files in name order', () => {
  const one = seededSample(files, 'a', 10);
  assert.deepEqual(seededSample([...files].reverse(), 'a', 10), one);
  assert.notDeepEqual(seededSample(files, 'b', 10), one);
  assert.deepEqual(one, [...one].sort());
  assert.deepEqual(new Set(one), new Set(seededOrder(files, 'a').slice(0, 10)));
});

test('a matching sample takes the first accepted files in seeded order and tests no further', async () => {
  const accepted = (file) => Number(file.slice(-10, -5)) % 3 === 0;
  const tested = [];
  const picked = await seededSampleMatching(files, 'a', 5, async (file) => {
    tested.push(file);
    return accepted(file);
  });
  const order = seededOrder(files, 'a');
  assert.deepEqual(picked, order.filter(accepted).slice(0, 5).sort());
  assert.deepEqual(tested, order.slice(0, tested.length));
  assert.ok(accepted(tested.at(-1)));
  assert.deepEqual(await seededSampleMatching(files, 'a', 5, async () => false), []);
});
