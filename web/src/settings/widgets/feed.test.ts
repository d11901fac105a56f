import { describe, expect, it } from 'vitest';
import { checkFeedAddress, feedMessages } from './feed';

const { notAddress, wrongScheme, plainHttp, tooLong } = feedMessages;

describe('checkFeedAddress', () => {
  it('spells its messages as the page shows them', () => {
    expect(feedMessages).toEqual({
      notAddress: 'Paste the calendar’s full address, starting https:// or webcal://',
      wrongScheme: 'Use an https:// or webcal:// address.',
      plainHttp: 'Use https://. Plain http:// is only for a feed on this PC (127.0.0.1 or localhost).',
      tooLong: 'That address is too long: up to 2,000 characters.',
    });
  });

  it.each([
    ['empty means no feed', '', ''],
    ['spaces mean no feed', '  \t ', ''],
    ['webcal with a host, trimmed', '  webcal://cal.example.com/published/2/abc  ', 'webcal://cal.example.com/published/2/abc'],
    ['https', 'https://calendar.example.com/ical/private-1f2e/basic.ics', 'https://calendar.example.com/ical/private-1f2e/basic.ics'],
    ['scheme in capitals', 'WEBCAL://Example.com/x.ics', 'WEBCAL://Example.com/x.ics'],
    ['plain http on 127.0.0.1 with a port', 'http://127.0.0.1:8080/x.ics', 'http://127.0.0.1:8080/x.ics'],
    ['plain http on localhost', 'HTTP://LOCALHOST/feed.ics', 'HTTP://LOCALHOST/feed.ics'],
    ['exactly 2000 characters', `https://x/${'a'.repeat(1990)}`, `https://x/${'a'.repeat(1990)}`],
    ['2000 characters outside the basic plane', `https://x/${'😀'.repeat(1990)}`, `https://x/${'😀'.repeat(1990)}`],
  ])('accepts %s', (_name, text, value) => {
    expect(checkFeedAddress(text)).toEqual({ ok: true, value });
  });

  it.each([
    ['plain http to another host', 'http://calendar.example.com/x.ics', plainHttp],
    ['plain http to another loopback address', 'http://127.0.0.2/x.ics', plainHttp],
    ['ftp', 'ftp://example.com/x.ics', wrongScheme],
    ['a script address', 'javascript:alert(1)', wrongScheme],
    ['https: and three slashes', 'https:///x', notAddress],
    ['https: and one slash', 'https:/example.com/x', notAddress],
    ['backslashes after the scheme', 'https:\\\\example.com\\x', notAddress],
    ['webcal without a host', 'webcal://', notAddress],
    ['a space inside', 'https://example.com/my calendar.ics', notAddress],
    ['a control character inside', 'https://example.com/a\u0007b', notAddress],
    ['no scheme', 'calendar.example.com/basic.ics', notAddress],
    ['over 2000 characters', `https://x/${'a'.repeat(1991)}`, tooLong],
    ['over 2000 characters and not an address', 'x'.repeat(2001), tooLong],
  ])('refuses %s', (_name, text, error) => {
    expect(checkFeedAddress(text)).toEqual({ ok: false, error });
  });
});
