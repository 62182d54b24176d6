// Where set-up keeps its two durable outcomes in the key-value store.

/** The last ingestion's result (`IngestionResult`), whichever source it came from. */
export const INGESTION_KEY = ['tenant', 'ingestion'] as const;

/** The construction record, stored once and then only replayed. */
export const CONSTRUCTION_KEY = ['tenant', 'construction'] as const;
