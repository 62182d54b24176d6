// Who took part in a set of messages: people named from their addresses, and the outside
// organisations named from their domains (the busiest domain is taken as the user's own).

export interface Participants {
  /** Sorted, without duplicates. */
  people: string[];
  /** Sorted outside organisations. */
  projects: string[];
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The text after the first "@", lower-cased; empty when there is none. */
export function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1).toLowerCase();
}

/** "maya.okafor@…" gives "Maya Okafor"; an address that yields no piece keeps its own text. */
export function personName(address: string): string {
  const at = address.indexOf('@');
  const local = at < 0 ? address : address.slice(0, at);
  const pieces = local.split(/[._-]+/).filter((piece) => piece !== '');
  return pieces.length === 0 ? address : pieces.map(capitalised).join(' ');
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Names the people and outside organisations of a set of addresses (each counted once). */
export function recognizeParticipants(addresses: Iterable<string>): Participants {
  const unique = new Set(addresses);
  const perDomain = new Map<string, number>();
  for (const address of unique) {
    const domain = domainOf(address);
    perDomain.set(domain, (perDomain.get(domain) ?? 0) + 1);
  }
  // The home domain: the most addresses; on a tie the alphabetically smaller domain.
  let home: string | null = null;
  for (const [domain, count] of perDomain) {
    const best = home === null ? -1 : (perDomain.get(home) ?? 0);
    if (count > best || (count === best && home !== null && domain < home)) home = domain;
  }
  const people = [...new Set([...unique].map(personName))].sort(byText);
  const projects = [...perDomain.keys()]
    .filter((domain) => domain !== '' && domain !== home)
    .sort(byText)
    .map((domain) => capitalised(domain.split('.')[0] ?? ''));
  return { people, projects };
}
