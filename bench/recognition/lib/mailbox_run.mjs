// One mailbox through a fresh runtime: a workspace prospect, the owner named when the
// runtime offers `set-owner`, every message attached as the app's artifact (labelled with
// its corpus file), one recognition pass, and the view read back.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { formatArtifact } from './artifact_text.mjs';
import { readRaw } from './corpus.mjs';
import { decodeMessage } from './decode_message.mjs';
import { startRuntime } from './runtime_process.mjs';

const PROSPECT = { name: 'Corpus: workspace', org: '', role: '', status: 'prospect' };

/**
 * Runs `files` through a runtime started from `binary`. Returns {view, addresses, problems,
 * truncated, seconds: {decode, attach, recognize}, peakRssKib, ownerSet, classes}; `addresses`
 * maps each file to the addresses of its From/To/Cc/Reply-To lines, `classes` each file to
 * the mail class the runtime took it for.
 */
export async function runMailbox({ binary, corpus, files, owner }) {
  const problems = [];
  const addresses = new Map();
  const artifacts = [];
  let truncated = 0;
  let started = performance.now();
  for (const file of files) {
    try {
      const message = await decodeMessage(readRaw(corpus, file));
      const reply = message.headers['reply-to'] ?? '';
      const replyAddresses = [...reply.matchAll(/[^\s<>,"]+@[^\s<>,"]+/g)].map((m) => m[0].toLowerCase());
      addresses.set(file, [message.fromAddress, ...message.to, ...message.cc, ...replyAddresses].filter(Boolean));
      const artifact = formatArtifact(message);
      if (artifact.truncated !== null) truncated += 1;
      artifacts.push({ file, text: artifact.text });
    } catch (error) {
      problems.push(`${file}: not decoded: ${error.message}`);
    }
  }
  const decodeSeconds = (performance.now() - started) / 1000;

  const runtime = await startRuntime(binary);
  try {
    const created = await runtime.act('create-prospect', PROSPECT);
    const prospect = created?.result?.created;
    if (typeof prospect !== 'string' || prospect === '') throw new Error(`create-prospect: ${JSON.stringify(created)}`);
    const catalogue = (await runtime.get('/api/actions')).body;
    const ownerSet = owner !== undefined && owner !== '' && JSON.stringify(catalogue).includes('"set-owner"');
    if (ownerSet) {
      const answer = await runtime.act('set-owner', { email: owner });
      if (answer?.status !== 'ok') problems.push(`set-owner refused: ${JSON.stringify(answer)}`);
    }
    started = performance.now();
    const fileOfRef = new Map();
    for (const { file, text } of artifacts) {
      const answer = await runtime.act('attach-artifact', { prospect_ref: prospect, raw_content: text, label: file });
      if (answer?.status !== 'ok') problems.push(`${file}: attach-artifact refused: ${JSON.stringify(answer).slice(0, 200)}`);
      else fileOfRef.set(answer.result?.created, file);
    }
    const attachSeconds = (performance.now() - started) / 1000;
    started = performance.now();
    const recognized = await runtime.post('/api/recognize');
    const recognizeSeconds = (performance.now() - started) / 1000;
    if (recognized.status !== 200 || recognized.body?.status === 'error') {
      problems.push(`recognize answered ${recognized.status}: ${JSON.stringify(recognized.body).slice(0, 200)}`);
    }
    const view = (await runtime.get('/api/view')).body;
    return {
      classes: mailClasses(runtime.folder, fileOfRef),
      view,
      addresses,
      problems,
      truncated,
      ownerSet,
      attached: artifacts.length,
      seconds: { decode: decodeSeconds, attach: attachSeconds, recognize: recognizeSeconds },
      peakRssKib: runtime.peakRssKib(),
    };
  } finally {
    await runtime.stop();
  }
}

// The class recognition gave each message, as its "recognized" events in the log say.
function mailClasses(folder, fileOfRef) {
  const classes = new Map();
  let text = '';
  try {
    text = readFileSync(join(folder, 'state', 'log.jsonl'), 'utf8');
  } catch {
    return classes;
  }
  for (const line of text.split('\n')) {
    if (!line.includes('"recognized"')) continue;
    try {
      for (const a of JSON.parse(line).artifacts ?? []) {
        const file = fileOfRef.get(a.artifact_ref);
        if (file !== undefined) classes.set(file, a.mail_class);
      }
    } catch {
      // a line cut short is skipped, as the runtime skips it
    }
  }
  return classes;
}
