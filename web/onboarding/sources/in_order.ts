// Several requests in flight, answers handed on in the order the items were given.

/**
 * Calls `load` for the items with at most `limit` calls unanswered at a time, yielding the
 * results in item order. A call starts only while the reader keeps reading; a failure surfaces
 * when its turn comes (calls already started then finish unread).
 */
export async function* inOrder<T, R>(items: readonly T[], limit: number, load: (item: T) => Promise<R>): AsyncGenerator<R> {
  const pending: Promise<R>[] = [];
  let next = 0;
  const fill = () => {
    while (pending.length < Math.max(1, limit) && next < items.length) {
      const call = load(items[next++] as T);
      // Handled here so a failure nobody reads is not reported as unhandled.
      call.catch(() => {});
      pending.push(call);
    }
  };
  fill();
  while (pending.length > 0) {
    const value = await (pending.shift() as Promise<R>);
    fill();
    yield value;
  }
}
