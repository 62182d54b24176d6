// For screen tests: a stand-in for the local runtime's HTTP API as the workspace uses it: a
// view the test sets, an operation catalogue, and operations answered by a handler the test
// gives (by default "ok"). Every call is recorded with its payload.

import { QzTransportError } from '../runtime/qz_transport_error';
import { RuntimeClient, setRuntimeClient, type RuntimeTransport } from '../runtime/runtime_client';

export interface ActCall {
  name: string;
  payload: Record<string, unknown>;
}

export class WorkspaceRuntime implements RuntimeTransport {
  view: Record<string, unknown> = {};
  operations: { name: string; inputs: string[] }[] = [];
  /** Fails view reads with this error while set. */
  viewFailure: Error | null = null;
  /** Fails catalogue reads with this error while set. */
  actionsFailure: Error | null = null;
  acts: ActCall[] = [];
  reads: string[] = [];
  onAct: (call: ActCall) => unknown = () => ({ status: 'ok', error: '', result: null });

  async getJson(path: string): Promise<unknown> {
    this.reads.push(path);
    if (path === '/api/view') {
      if (this.viewFailure) throw this.viewFailure;
      return structuredClone(this.view);
    }
    if (path === '/api/actions') {
      if (this.actionsFailure) throw this.actionsFailure;
      return { operations: structuredClone(this.operations) };
    }
    throw new QzTransportError('qz request failed: HTTP 404', 404);
  }

  async postJson(path: string, body?: unknown): Promise<unknown> {
    const { name, payload } = (body ?? {}) as { name: string; payload: Record<string, unknown> };
    if (path !== '/api/act') throw new QzTransportError('qz request failed: HTTP 404', 404);
    const call = { name, payload: structuredClone(payload) };
    this.acts.push(call);
    return this.onAct(call);
  }

  /** Makes this the front end's runtime client. */
  install(): this {
    setRuntimeClient(new RuntimeClient(this));
    return this;
  }
}

export const starting = () => new QzTransportError('qz runtime starting', 503);
