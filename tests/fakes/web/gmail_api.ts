// A stand-in for Gmail's REST API as the front end's connector reads it: the paged message
// list (maxResults up to 500, pageToken/nextPageToken, q=after:/before: dates, labelIds,
// includeSpamTrash), messages in format=full, bearer tokens checked the way Gmail checks them,
// and Gmail's error bodies. A test can script answers for a path, slow any request down, and
// add mail while a read runs; it sees every request and the most ever in flight at once.
import type { GmailMessage } from "../../../web/onboarding/sources/gmail_message";

export const GMAIL_TEST_BASE = "https://gmail.test/gmail/v1/users/me";

export interface GmailAnswer {
  status: number;
  body?: unknown;
}

export interface GmailRequest {
  path: string;
  authorization: string;
}

export interface FakeGmailOptions {
  /** The bearer tokens Gmail accepts. */
  tokens?: string[];
  /** Answers handed out in order for an exact path (after the base), before Gmail's own. */
  answers?: Record<string, GmailAnswer[]>;
  /** Awaited before a request is answered; by default one turn of the event loop. */
  delay?: (path: string) => Promise<void>;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const gmailError = (status: number, reason: string, message: string) =>
  Response.json(
    {
      error: {
        code: status,
        message,
        errors: [{ message, domain: "global", reason }],
      },
    },
    { status },
  );

/** Gmail's rate-limit refusal; with `retryAtMs`, its message names when to try again. */
export const rateLimitAnswer = (
  status: 429 | 403,
  retryAtMs?: number,
): GmailAnswer => ({
  status,
  body: {
    error: {
      code: status,
      message: `User-rate limit exceeded.${retryAtMs === undefined ? "" : `  Retry after ${new Date(retryAtMs).toISOString()}`}`,
      errors: [{ domain: "usageLimits", reason: "rateLimitExceeded" }],
    },
  },
});

const labelsOf = (message: GmailMessage) =>
  Array.isArray(message.labelIds) ? (message.labelIds as string[]) : [];

/** Midnight UTC of "YYYY/MM/DD" in epoch milliseconds, or null when it is not such a date. */
function dayStart(text: string): number | null {
  const parts = /^(\d{4})\/(\d{2})\/(\d{2})$/.exec(text);
  if (!parts) return null;
  return Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
}

/** The list's filter for `q`, or null when Gmail (as far as this stand-in knows) would refuse it. */
function searchFilter(q: string): ((message: GmailMessage) => boolean) | null {
  const tests: ((ms: number) => boolean)[] = [];
  for (const term of q.split(" ").filter((t) => t !== "")) {
    const bound = /^(after|before):(.*)$/.exec(term);
    const ms = bound ? dayStart(bound[2] ?? "") : null;
    if (!bound || ms === null) return null;
    tests.push(
      bound[1] === "after" ? (date) => date >= ms : (date) => date < ms,
    );
  }
  return (message) => tests.every((test) => test(Number(message.internalDate)));
}

/** A mailbox listed in the order given (newest first, as Gmail lists). */
export function fakeGmail(
  mailbox: GmailMessage[],
  options: FakeGmailOptions = {},
) {
  const messages = [...mailbox];
  const valid = new Set(options.tokens ?? ["token-1"]);
  const requests: GmailRequest[] = [];
  let inFlight = 0;
  let mostInFlight = 0;

  const answer = (path: string, authorization: string): Response => {
    const scripted = options.answers?.[path]?.shift();
    if (scripted)
      return Response.json(scripted.body ?? {}, { status: scripted.status });
    if (!valid.has(authorization.replace(/^Bearer /, "")))
      return gmailError(401, "authError", "Invalid Credentials");

    const url = new URL(path, "https://gmail.test");
    if (url.pathname === "/messages") return list(url.searchParams);
    const get = /^\/messages\/([^/]+)$/.exec(url.pathname);
    if (get && url.searchParams.get("format") === "full") {
      const found = messages.find(
        (message) => message.id === decodeURIComponent(get[1] ?? ""),
      );
      return found
        ? Response.json(found)
        : gmailError(404, "notFound", "Requested entity was not found.");
    }
    return gmailError(
      400,
      "invalidArgument",
      `This stand-in does not answer ${path}`,
    );
  };

  const list = (params: URLSearchParams): Response => {
    const size = Number(params.get("maxResults") ?? "100");
    if (!Number.isInteger(size) || size < 1)
      return gmailError(400, "invalidArgument", "Invalid value for maxResults");
    const matches = searchFilter(params.get("q") ?? "");
    if (matches === null)
      return gmailError(400, "invalidArgument", "Invalid q");
    const withSpamTrash = params.get("includeSpamTrash") === "true";
    const labels = params.getAll("labelIds");
    const listed = messages.filter(
      (message) =>
        matches(message) &&
        (withSpamTrash ||
          !labelsOf(message).some(
            (label) => label === "SPAM" || label === "TRASH",
          )) &&
        labels.every((label) => labelsOf(message).includes(label)),
    );
    // A page token names the last message of the page before, so mail added meanwhile does
    // not shift later pages.
    const token = params.get("pageToken");
    let start = 0;
    if (token !== null) {
      const after = listed.findIndex((message) => message.id === token);
      if (after < 0)
        return gmailError(400, "invalidArgument", "Invalid pageToken");
      start = after + 1;
    }
    const page = listed.slice(start, start + Math.min(size, 500));
    const last = page.at(-1);
    return Response.json({
      ...(page.length > 0 && {
        messages: page.map(({ id, threadId }) => ({ id, threadId })),
      }),
      ...(last &&
        start + page.length < listed.length && { nextPageToken: last.id }),
      resultSizeEstimate: listed.length,
    });
  };

  const fetchFn = async (
    input: string,
    init?: RequestInit,
  ): Promise<Response> => {
    const path = input.startsWith(GMAIL_TEST_BASE)
      ? input.slice(GMAIL_TEST_BASE.length)
      : input;
    const authorization = new Headers(init?.headers).get("authorization") ?? "";
    requests.push({ path, authorization });
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    try {
      await (options.delay ?? nextTurn)(path);
      return answer(path, authorization);
    } finally {
      inFlight -= 1;
    }
  };

  return {
    fetchFn,
    requests,
    /** The most requests that were ever unanswered at once. */
    mostInFlight: () => mostInFlight,
    /** New mail: listed first from now on. */
    receive: (message: GmailMessage) => messages.unshift(message),
  };
}

export type FakeGmail = ReturnType<typeof fakeGmail>;
