import { describe, expect, it } from 'vitest';
import { MemoryKvStore } from '../platform/memory_kv_store';
import { RuntimeClient } from '../runtime/runtime_client';
import { ScriptedRuntime } from '../runtime/scripted_runtime.test_support';
import type { SourceMessage } from '../onboarding/sources/source_message';
import { deliverSampleNewMail, dueMoment, SAMPLE_NEW_MAIL_KEY, type DeliveryProgress } from './sample_new_mail';

// The runtime answers a second attach of one message with the artifact it already is.
class IdempotentRuntime extends ScriptedRuntime {
  bySource = new Map<string, string>();
  refuseAt = -1;
  recognized = 0;

  override async postJson(path: string, body?: unknown): Promise<unknown> {
    const { name, payload } = (body ?? {}) as { name?: string; payload?: Record<string, unknown> };
    if (path === '/api/recognize') {
      this.calls.push('POST /api/recognize');
      this.recognized += 1;
      return { status: 'ok', error_code: '' };
    }
    if (name === 'attach-artifact') {
      const source = String(payload?.source_id ?? '');
      const known = this.bySource.get(source);
      if (known !== undefined) return { status: 'ok', error: '', result: { created: known, already_attached: true } };
      if (this.artifacts.length === this.refuseAt) return { status: 'error', error: 'attach-artifact: the log could not be written', result: null };
      const answer = (await super.postJson(path, body)) as { result: { created: string } };
      this.bySource.set(source, answer.result.created);
      return answer;
    }
    return super.postJson(path, body);
  }
}

const message = (n: number): SourceMessage => ({
  id: `m${n}`,
  threadId: `t${n}`,
  from: 'maya.okafor@brindlewood.example',
  to: ['tom.ellery@brindlewood.example'],
  cc: [],
  subject: `Note ${n}`,
  bodyText: `Message ${n}.`,
  sentAt: '2024-03-29T09:00:00.000Z',
  payload: {},
});

describe('when the sample’s new mail is due', () => {
  it.each([
    ['nothing stored: a minute from now, and stored', null, 1_000, 61_000, { due: 61_000 }],
    ['a moment stored before a restart stands', { due: 5_000 }, 9_000, 5_000, { due: 5_000 }],
    ['already read', { done: true }, 9_000, 'done', { done: true }],
    ['an unreadable record starts afresh', { due: 'soon' }, 2_000, 62_000, { due: 62_000 }],
  ] as const)('%s', async (_case, stored, now, due, after) => {
    const store = new MemoryKvStore();
    if (stored !== null) await store.set(SAMPLE_NEW_MAIL_KEY, stored);
    expect(await dueMoment(store, now)).toBe(due);
    expect(await store.get(SAMPLE_NEW_MAIL_KEY)).toEqual(after);
  });
});

describe('reading the sample’s new mail', () => {
  const messages = Array.from({ length: 60 }, (_, i) => message(i + 1));

  it('attaches every message with its id, reports progress, then recognises once and records the batch read', async () => {
    const runtime = new IdempotentRuntime();
    const store = new MemoryKvStore();
    const seen: DeliveryProgress[] = [];
    await deliverSampleNewMail(new RuntimeClient(runtime), store, 'divuride', messages, (p) => seen.push({ ...p }));
    expect(runtime.artifacts).toHaveLength(60);
    expect([...runtime.bySource.keys()]).toEqual(messages.map((m) => m.id));
    expect(seen).toEqual([
      { read: 0, total: 60 },
      { read: 25, total: 60 },
      { read: 50, total: 60 },
      { read: 60, total: 60 },
    ]);
    expect(runtime.recognized).toBe(1);
    expect(runtime.calls.indexOf('POST /api/recognize')).toBeGreaterThan(runtime.calls.lastIndexOf('POST /api/act attach-artifact'));
    expect(await store.get(SAMPLE_NEW_MAIL_KEY)).toEqual({ done: true });
  });

  it('a batch cut short ends with the runtime’s text, and the next start attaches no message twice', async () => {
    const runtime = new IdempotentRuntime();
    runtime.refuseAt = 30;
    const store = new MemoryKvStore();
    await store.set(SAMPLE_NEW_MAIL_KEY, { due: 0 });
    const client = new RuntimeClient(runtime);
    await expect(deliverSampleNewMail(client, store, 'divuride', messages)).rejects.toThrow('attach-artifact: the log could not be written');
    expect(runtime.artifacts).toHaveLength(30);
    expect(runtime.recognized).toBe(0);
    expect(await store.get(SAMPLE_NEW_MAIL_KEY)).toEqual({ due: 0 });

    runtime.refuseAt = -1;
    await deliverSampleNewMail(client, store, 'divuride', messages);
    expect(runtime.artifacts).toHaveLength(60);
    expect(runtime.prospects).toHaveLength(1);
    expect(await store.get(SAMPLE_NEW_MAIL_KEY)).toEqual({ done: true });
  });
});
