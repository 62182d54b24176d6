// Matches the runtime's records to the hand labels of one mailbox and tallies, per kind and
// per mail class, how many records were right (precision) and how many labels were found
// (recall). Every match is one to one: a second record for one label counts as wrong.

export const KINDS = ['commitments', 'commitments, due not checked', 'people', 'organisations', 'conflicts', 'projects'];
export const UNKNOWN_CLASS = 'unlabelled';

const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (typeof value === 'string' ? value : '');
const lower = (value) => text(value).trim().toLowerCase();
/** Lower case with white space runs as one space and curly quotes straight, for substring tests. */
export const normal = (value) =>
  text(value)
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[\u201c\u201d]/g, '"')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();

/**
 * A tally of one kind: per class, records (and how many were right) and labels (and found);
 * `wrong` and `missed` list the wrong records and the labels not found, for reading.
 */
export function emptyTally() {
  return { records: {}, recordsRight: {}, labels: {}, labelsFound: {}, wrong: [], missed: [] };
}

function bump(counts, cls, by = 1) {
  counts[cls] = (counts[cls] ?? 0) + by;
}

function countRecord(tally, cls, right, what) {
  bump(tally.records, cls);
  if (right) bump(tally.recordsRight, cls);
  else tally.wrong.push({ class: cls, ...what });
}

function countLabel(tally, cls, found, what) {
  bump(tally.labels, cls);
  if (found) bump(tally.labelsFound, cls);
  else tally.missed.push({ class: cls, ...what });
}

const oneLine = (value) => text(value).replace(/\s+/g, ' ').trim().slice(0, 160);

/** The calendar day a record's due member resolves to ("due_on", "due_date", …), or null. */
export function resolvedDue(record) {
  for (const [name, value] of Object.entries(record)) {
    if (!name.startsWith('due')) continue;
    const day = /^(\d{4}-\d{2}-\d{2})/.exec(text(value));
    if (day) return day[1];
  }
  return null;
}

/**
 * The addresses a commitment's promiser may stand for: an address member of the record, the
 * promiser's own text when it is an address, and every person of that name in the view.
 */
export function promiserAddresses(record, peopleByName) {
  const out = new Set();
  for (const name of ['who_email', 'who_address', 'promiser_email', 'email']) {
    if (lower(record[name]).includes('@')) out.add(lower(record[name]));
  }
  const who = lower(record.who);
  const inBrackets = /<([^>]+@[^>]+)>/.exec(who);
  if (inBrackets) out.add(inBrackets[1].trim());
  else if (who.includes('@')) out.add(who);
  for (const address of peopleByName.get(who) ?? []) out.add(address);
  return out;
}

/** Does the record stand for the labelled promise (promiser, sentence, and due day when labelled)? */
export function commitmentMatches(record, label, promisers, checkDue) {
  if (!promisers.has(lower(label.who))) return false;
  const wanted = normal(label.contains);
  const said = [record.quote, record.what, record.text].map(normal).filter((s) => s !== '');
  if (wanted === '' || !said.some((s) => s.includes(wanted) || (s.length >= 12 && wanted.includes(s)))) return false;
  if (checkDue && label.due) return resolvedDue(record) === label.due;
  return true;
}

/** Labelled and recorded values name the same thing: equal, or one holds the other. */
export function sameValue(a, b) {
  const x = normal(a).replace(/\s/g, '');
  const y = normal(b).replace(/\s/g, '');
  return x !== '' && y !== '' && (x === y || x.includes(y) || y.includes(x));
}

/** Organisation domains match when equal or when the record names a mail subdomain of the label. */
export function sameDomain(recorded, labelled) {
  const r = lower(recorded);
  const l = lower(labelled);
  return r !== '' && (r === l || r.endsWith(`.${l}`));
}

/** Pairs records with labels one to one, first fit in order; returns the pairs as index maps. */
function pairUp(records, labels, fits) {
  const recordTaken = new Array(records.length).fill(false);
  const labelTaken = new Array(labels.length).fill(false);
  labels.forEach((label, j) => {
    const i = records.findIndex((record, k) => !recordTaken[k] && fits(record, label));
    if (i >= 0) {
      recordTaken[i] = true;
      labelTaken[j] = true;
    }
  });
  return { recordTaken, labelTaken };
}

function overlap(a, b) {
  const left = new Set(a);
  const right = new Set(b);
  const both = [...left].filter((x) => right.has(x)).length;
  const either = new Set([...left, ...right]).size;
  return either === 0 ? 0 : both / either;
}

/**
 * Scores one mailbox. `labels` is a label file's content; `view` the runtime's /api/view
 * answer after recognition, whose records name their message by `source_file` (the
 * scorer attaches every message with its corpus file as the label); `addressesOf(file)` the
 * addresses of a message's From/To/Cc/Reply-To lines. Returns {kind: tally}.
 */
export function scoreMailbox(labels, view, addressesOf = () => []) {
  const messages = list(labels.messages);
  const classOf = new Map(messages.map((m) => [m.file, text(m.class) || UNKNOWN_CLASS]));
  const cls = (file) => classOf.get(file) ?? UNKNOWN_CLASS;
  const tallies = Object.fromEntries(KINDS.map((kind) => [kind, emptyTally()]));

  const identities = list(view.identities);
  const peopleByName = new Map();
  for (const person of identities) {
    const name = lower(person.name);
    if (name === '' || !lower(person.email).includes('@')) continue;
    peopleByName.set(name, [...(peopleByName.get(name) ?? []), lower(person.email)]);
  }

  // Commitments, message by message.
  const commitments = list(view.commitments);
  for (const [kind, checkDue] of [
    ['commitments', true],
    ['commitments, due not checked', false],
  ]) {
    const tally = tallies[kind];
    const byFile = new Map();
    for (const record of commitments) {
      const file = text(record.source_file);
      byFile.set(file, [...(byFile.get(file) ?? []), record]);
    }
    const files = new Set([...byFile.keys(), ...messages.map((m) => m.file)]);
    for (const file of files) {
      const records = byFile.get(file) ?? [];
      const wanted = list(messages.find((m) => m.file === file)?.commitments);
      const { recordTaken, labelTaken } = pairUp(records, wanted, (record, label) =>
        commitmentMatches(record, label, promiserAddresses(record, peopleByName), checkDue),
      );
      recordTaken.forEach((right, i) =>
        countRecord(tally, cls(file), right, { file, who: text(records[i].who), text: oneLine(records[i].quote || records[i].what), due: resolvedDue(records[i]) ?? text(records[i].due) }),
      );
      labelTaken.forEach((found, j) => countLabel(tally, cls(file), found, { file, who: wanted[j].who, text: wanted[j].contains, due: wanted[j].due ?? null }));
    }
  }

  // People: one set for the mailbox. A record's class is its first message's, a label's
  // the class of the first message that names it.
  const labelledPeople = new Map();
  for (const m of messages) for (const p of list(m.people)) if (!labelledPeople.has(lower(p))) labelledPeople.set(lower(p), cls(m.file));
  const recordedPeople = new Map();
  for (const person of identities) {
    const email = lower(person.email);
    const key = email !== '' ? email : `name:${lower(person.name)}`;
    if (!recordedPeople.has(key)) recordedPeople.set(key, cls(text(person.source_file)));
  }
  for (const [email, c] of recordedPeople) countRecord(tallies.people, c, labelledPeople.has(email), { text: email });
  for (const [email, c] of labelledPeople) countLabel(tallies.people, c, recordedPeople.has(email), { text: email });

  // Organisations: by domain; a record's class is that of the first message whose
  // addresses are at that domain, a label's that of the first message that names it.
  const labelledOrgs = new Map();
  for (const m of messages) for (const d of list(m.organisations)) if (!labelledOrgs.has(lower(d))) labelledOrgs.set(lower(d), cls(m.file));
  const orgClass = (domain) => {
    const home = messages.find((m) => addressesOf(m.file).some((a) => sameDomain(a.split('@')[1] ?? '', domain)));
    return home ? cls(home.file) : UNKNOWN_CLASS;
  };
  const orgRecords = list(view.organisations).filter((o) => lower(o.domain) !== '' || lower(o.name) !== '');
  const labelOrgs = [...labelledOrgs.keys()];
  const orgs = pairUp(orgRecords, labelOrgs, (record, domain) => sameDomain(record.domain, domain));
  orgs.recordTaken.forEach((right, i) =>
    countRecord(tallies.organisations, orgClass(lower(orgRecords[i].domain)), right, { text: `${text(orgRecords[i].name)} (${lower(orgRecords[i].domain)})` }),
  );
  orgs.labelTaken.forEach((found, j) => countLabel(tallies.organisations, labelledOrgs.get(labelOrgs[j]), found, { text: labelOrgs[j] }));

  // Conflicts: by their two values; the record's values are those of its two facts.
  const facts = new Map(list(view.facts).map((f) => [text(f.fact_ref), f]));
  const conflictRecords = list(view.conflicts).map((c) => {
    const standing = facts.get(text(c.standing_fact_ref));
    const other = facts.get(text(c.contradicting_fact_ref));
    const values = [standing?.value ?? c.standing_value ?? c.authored_claim, other?.value ?? c.contradicting_value ?? c.contradicting_quote];
    return { values, file: text(c.source_file) || text(other?.source_file), subject: `${text(c.neighbor_article)}: ${text(c.attribute)}` };
  });
  const labelConflicts = list(labels.conflicts);
  const conflicts = pairUp(conflictRecords, labelConflicts, (record, label) => {
    const [a, b] = list(label.values);
    const [x, y] = record.values;
    return (sameValue(a, x) && sameValue(b, y)) || (sameValue(a, y) && sameValue(b, x));
  });
  conflicts.recordTaken.forEach((right, i) => {
    const { file, subject, values } = conflictRecords[i];
    countRecord(tallies.conflicts, cls(file), right, { file, text: `${oneLine(subject)}: ${values.map(oneLine).join(' / ')}` });
  });
  conflicts.labelTaken.forEach((found, j) => {
    const label = labelConflicts[j];
    countLabel(tallies.conflicts, cls(list(label.messages).at(-1)), found, { file: list(label.messages).at(-1), text: `${text(label.subject)}: ${list(label.values).join(' / ')}` });
  });

  // Projects: by the messages they hold; a pair needs half of the union in common.
  const articles = list(view.articles);
  const projectRecords = articles.map((a) => list(a.sources).map(text));
  const labelProjects = list(labels.projects).map((p) => list(p.messages));
  const projects = pairUp(projectRecords, labelProjects, (sources, files) => overlap(sources, files) >= 0.5);
  projects.recordTaken.forEach((right, i) =>
    countRecord(tallies.projects, cls(projectRecords[i][0]), right, { file: projectRecords[i][0], text: `${oneLine(articles[i].title)} (${projectRecords[i].length} messages)` }),
  );
  projects.labelTaken.forEach((found, j) => {
    const label = list(labels.projects)[j];
    countLabel(tallies.projects, cls(labelProjects[j][0]), found, { file: labelProjects[j][0], text: `${text(label.title)} (${labelProjects[j].length} messages)` });
  });

  return tallies;
}

/** Adds tally `b` into `a`. */
export function addTally(a, b) {
  for (const part of ['records', 'recordsRight', 'labels', 'labelsFound']) for (const [c, n] of Object.entries(b[part])) bump(a[part], c, n);
  a.wrong.push(...b.wrong);
  a.missed.push(...b.missed);
  return a;
}

const sum = (counts) => Object.values(counts).reduce((x, y) => x + y, 0);

/** Precision and recall of a tally, over all classes or one; null where nothing was counted. */
export function figures(tally, cls = null) {
  const pick = (counts) => (cls === null ? sum(counts) : (counts[cls] ?? 0));
  const records = pick(tally.records);
  const labels = pick(tally.labels);
  return {
    records,
    right: pick(tally.recordsRight),
    labels,
    found: pick(tally.labelsFound),
    precision: records === 0 ? null : pick(tally.recordsRight) / records,
    recall: labels === 0 ? null : pick(tally.labelsFound) / labels,
  };
}
