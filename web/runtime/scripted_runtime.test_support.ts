// For tests: a small in-memory stand-in for the local runtime's HTTP API, answering the calls
// construction makes the way the runtime does (prospects, artifacts, statistics, and a
// recognition whose answer the test releases).

import { QzTransportError } from './qz_transport_error';
import type { RuntimeTransport } from './runtime_client';

export class ScriptedRuntime implements RuntimeTransport {
  prospects: { name: string; id: string }[] = [];
  artifacts: { prospect_ref: unknown; raw_content: unknown; label: unknown }[] = [];
  identities: unknown[] = [];
  articles: unknown[] = [];
  stats = { records: 0, byType: {} as Record<string, number> };
  calls: string[] = [];
  /** Answers the next view with this failure. */
  viewFailure: Error | null = null;
  /** The action names GET /api/actions lists; null answers it with a 404. */
  operations: string[] | null = null;
  /** The payloads of set-owner, in order. */
  owners: unknown[] = [];
  /** Overrides the answer to attach-artifact. */
  attachAnswer: unknown = null;
  private release: (answer: unknown) => void = () => {};
  private recognition = new Promise<unknown>((resolve) => (this.release = resolve));

  /** Answers the pending recognize call after `ms` of (fake) time. */
  recognizeAfter(ms: number, answer: unknown) {
    setTimeout(() => this.release(answer), ms);
  }

  async getJson(path: string): Promise<unknown> {
    this.calls.push(`GET ${path}`);
    if (path === '/api/view') {
      const failure = this.viewFailure;
      this.viewFailure = null;
      if (failure) throw failure;
      return { prospects: this.prospects, identities: this.identities, articles: this.articles };
    }
    if (path === '/api/stats') return structuredClone(this.stats);
    if (path === '/api/actions' && this.operations !== null) return { operations: this.operations.map((name) => ({ name, inputs: [] })) };
    throw new QzTransportError('qz request failed: HTTP 404', 404);
  }

  async postJson(path: string, body?: unknown): Promise<unknown> {
    const { name, payload } = (body ?? {}) as { name?: string; payload?: Record<string, unknown> };
    this.calls.push(`POST ${path}${name ? ` ${name}` : ''}`);
    if (path === '/api/recognize') return this.recognition;
    if (name === 'create-prospect') {
      const id = `prospect-${this.prospects.length + 1}`;
      this.prospects.push({ name: String(payload?.name), id });
      return { status: 'ok', error: '', result: { created: id } };
    }
    if (name === 'set-owner' && this.operations?.includes('set-owner')) {
      this.owners.push(payload);
      return { status: 'ok', error: '', result: null };
    }
    if (name === 'attach-artifact') {
      if (this.attachAnswer !== null) return this.attachAnswer;
      this.artifacts.push({ prospect_ref: payload?.prospect_ref, raw_content: payload?.raw_content, label: payload?.label });
      return { status: 'ok', error: '', result: { created: `artifact-${this.artifacts.length}` } };
    }
    return { status: 'error', error: `unknown action ${String(name)}`, result: null };
  }
}
