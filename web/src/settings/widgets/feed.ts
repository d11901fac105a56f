// The page's own check of a calendar feed address. It is advice for the user: the core's
// normaliser has the last word on what is kept.

export const feedMessages = Object.freeze({
  notAddress: 'Paste the calendar’s full address, starting https:// or webcal://',
  wrongScheme: 'Use an https:// or webcal:// address.',
  plainHttp: 'Use https://. Plain http:// is only for a feed on this PC (127.0.0.1 or localhost).',
  tooLong: 'That address is too long: up to 2,000 characters.',
});

export type FeedCheck = { ok: true; value: string } | { ok: false; error: string };

const MAX_LENGTH = 2000;
const KNOWN_SCHEME = /^(?:https|webcal|http):/i;
// The browser's parser would quietly mend "https:/x" or "https:///x" into some other address.
const AUTHORITY = /^[a-z]+:\/\/[^/\\]/i;
const SPACE_OR_CONTROL = /[\s\p{Cc}]/u;
const LOCAL_HOSTS: ReadonlySet<string> = new Set(['127.0.0.1', 'localhost']);

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// An empty text is valid: it means no feed.
export function checkFeedAddress(text: string): FeedCheck {
  const value = text.trim();
  if (value === '') return { ok: true, value };
  if ([...value].length > MAX_LENGTH) return { ok: false, error: feedMessages.tooLong };
  const notAddress: FeedCheck = { ok: false, error: feedMessages.notAddress };
  if (KNOWN_SCHEME.test(value) && (!AUTHORITY.test(value) || SPACE_OR_CONTROL.test(value))) return notAddress;
  const url = parse(value);
  if (!url) return notAddress;
  switch (url.protocol) {
    case 'https:':
    case 'webcal:':
      return url.hostname ? { ok: true, value } : notAddress;
    case 'http:':
      return LOCAL_HOSTS.has(url.hostname) ? { ok: true, value } : { ok: false, error: feedMessages.plainHttp };
    default:
      return { ok: false, error: feedMessages.wrongScheme };
  }
}
