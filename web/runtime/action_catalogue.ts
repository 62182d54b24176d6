// The runtime's action catalogue (GET /api/actions): each operation's name and inputs.

export interface Operation {
  name: string;
  inputs: string[];
}

export interface ActionCatalogue {
  operations: Operation[];
}

/** The catalogue's well-formed entries; anything else in the answer is left out. */
export function catalogueFrom(answer: unknown): ActionCatalogue {
  const list = typeof answer === 'object' && answer !== null ? (answer as { operations?: unknown }).operations : undefined;
  const operations: Operation[] = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { name, inputs } = entry as { name?: unknown; inputs?: unknown };
    if (typeof name !== 'string' || name === '') continue;
    operations.push({ name, inputs: Array.isArray(inputs) ? inputs.filter((input): input is string => typeof input === 'string') : [] });
  }
  return { operations };
}
