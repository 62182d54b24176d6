// Which of the runtime's operations belong to a list: its create operation, and the
// operations on one of its records (its edit, and any that takes its kind of reference).

import type { Operation } from '../runtime/runtime_store';
import { singularize } from './text_helpers';

export interface RouteOperations {
  createOp: Operation | null;
  itemOps: Operation[];
}

export function routeOperations(route: string, operations: readonly Operation[]): RouteOperations {
  const singular = singularize(route);
  return {
    createOp: operations.find((op) => op.name === `create-${singular}`) ?? null,
    itemOps: operations.filter((op) => op.name === `edit-${singular}` || op.inputs.includes(`${singular}_ref`)),
  };
}
