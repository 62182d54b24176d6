import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ownText } from './own_text.mjs';

test("own text keeps the author's lines and drops quotes, signatures, footers and pasted originals", () => {
  const cases = [
    // [body, own text]
    ['Fixed.\r\nI will send the patch.\r\n', 'Fixed.\nI will send the patch.\n'],
    ['> I will send it\n>> we will\nNo you won\'t.', "No you won't."],
    ['DQ> I\'ll take it\nOK then.', 'OK then.'],
    ['On Mon, Ann wrote:\n> I\'ll fix it\n\nThanks.\n\nBob wrote:\n> more\nMine.', '\nThanks.\n\nMine.'],
    ['See below.\n\nAnn wrote:\nI\'ll fix it tonight.', 'See below.\n'],
    ['Yes.\n-- \nI will answer when I am back.', 'Yes.'],
    ['Yes.\n--\nBob', 'Yes.'],
    ['Yes.\n_______________________________________________\nWe will never share your address', 'Yes.'],
    ['Agreed.\n-----Original Message-----\nFrom: Ann\nI\'ll send it.', 'Agreed.'],
    ['FYI\n---------- Forwarded message ----------\nWe\'ll release 1.2.', 'FYI'],
    ['FYI\nBegin forwarded message:\nWe\'ll release 1.2.', 'FYI'],
    ['a -- b\n---\nc', 'a -- b\n---\nc'],
    ['', ''],
  ];
  for (const [body, own] of cases) assert.equal(ownText(body), own, JSON.stringify(body));
});
