// Addresses in mail headers, read by RFC 5322's grammar (with RFC 6532's UTF-8): a quoted
// display name may hold "<…>" or a comma, so the address is never simply the first "<…>".
// A header the grammar refuses is read leniently: each comma-separated entry's last "<…>",
// else the entry itself.

import emailAddresses from 'email-addresses';

const CONTROLS = /[\u0000-\u001f\u007f]+/g;

function lenient(value: string): string[] {
  return value.split(',').map((entry) => {
    const bracketed = [...entry.matchAll(/<([^<>]*)>/g)].at(-1);
    return (bracketed ? (bracketed[1] ?? '') : entry).trim();
  });
}

/** Every mailbox address of an address-list header (group members included), lower case. */
export function headerAddresses(value: string): string[] {
  const input = value.replace(CONTROLS, ' ').trim();
  if (input === '') return [];
  const parsed = emailAddresses.parseAddressList({ input, rfc6532: true });
  const addresses =
    parsed === null ? lenient(input) : parsed.flatMap((entry) => (entry.type === 'group' ? entry.addresses.map((member) => member.address) : [entry.address]));
  return addresses.map((address) => address.trim().toLowerCase()).filter((address) => address.includes('@'));
}

/** The sender's address from a From header (its first mailbox), lower case; empty when none. */
export function senderAddress(value: string): string {
  return headerAddresses(value)[0] ?? '';
}
