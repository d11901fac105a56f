// Writes url_cases.json: how a browser's URL parser reads each address below.
// Run with `node tests/data/url_cases.mjs > tests/data/url_cases.json`.
const absolute = [
  'https://example.com', 'HTTPS://EXAMPLE.COM/A/B', 'http://example.com:80/', 'https://example.com:443/x',
  'https://example.com:8443/x', 'http://example.com:0/', 'http://example.com:065535/', 'https://example.com:/x',
  'https://user:pa ss@example.com/', 'https://us@er:pass@example.com/', 'https://:pass@example.com/',
  'https://user:@example.com/', 'https://a:b:c@example.com/', 'https://user%40x:p%3Aw@example.com/',
  'https://example.com/a/./b/../c', 'https://example.com/a/%2e/b/%2E%2e/c', 'https://example.com/a/b/..',
  'https://example.com/a/b/.', 'https://example.com/../../x', 'https://example.com/a\\b\\..\\c',
  'https:\\\\example.com\\path', 'https:example.com/x', 'https:/example.com/x', 'https:///example.com/x',
  'https://example.com/sp ace/"q"/<x>/`t`/{b}/^c^/|p|', 'https://example.com/?q=a b&c="d"&e=\'f\'<>`',
  'https://example.com/#frag ment"<>`', 'https://example.com/p?q#f#g', 'https://example.com/ünïcödé?ü#ü',
  '  https://example.com/trim  ', 'ht\ttps://exa\nmple.com/a\rb', 'https://EXAMPLE.com.', 'https://example..com/',
  'https://ex%41mple.com/', 'https://ex%2541mple.com/', 'https://münchen.de/', 'https://MÜNCHEN.DE/',
  'https://xn--mnchen-3ya.de/', 'https://XN--MNCHEN-3YA.de/', 'https://bücher.example/', 'https://faß.de/',
  'https://例え.テスト/', 'https://ex ample.com/', 'https://ex<ample.com/', 'https://ex^ample.com/',
  'https://ex%00ample.com/', 'https://ex%25ample.com/', 'https://exa|mple.com/', 'https://[::1]/',
  'https://[::1]:8080/x', 'https://[0:0:0:0:0:0:0:1]/', 'https://[2001:DB8::1]/', 'https://[2001:db8:0:0:1:0:0:1]/',
  'https://[1:0:0:2:0:0:0:3]/', 'https://[::ffff:192.168.0.1]/', 'https://[::1', 'https://[::1::2]/', 'https://[1:2:3:4:5:6:7:8:9]/',
  'https://[g::1]/', 'https://[1:2:3:4:5:6:7::]/', 'https://[::]/', 'https://127.0.0.1/', 'https://127.1/', 'https://0x7f.1/',
  'https://0177.0.0.1/', 'https://2130706433/', 'https://4294967295/', 'https://4294967296/', 'https://256.0.0.1/',
  'https://1.2.3.4.5/', 'https://1.2.3.4./', 'https://1.2.3.09/', 'https://example.123/', 'https://123.example/',
  'https://0x/', 'https://foo.0x10/', 'http://localhost:8080/', 'http://LOCALHOST/', 'http://127.0.0.1:9/feed.ics',
  'http://', 'https://', 'https://@example.com/', 'https://user@/x', 'https://example.com:99999/', 'https://example.com:12a/',
  'https://example.com:-1/', 'https://example.com/%zz%2', 'https://example.com/a%2Fb', 'https://example.com/?%zz',
  'webcal://example.com/cal.ics', 'WEBCAL://Example.COM/Cal.ics', 'webcal://example.com:443/x', 'webcal://example.com:80/x',
  'webcal://user:pass@Example.com/a b', 'webcal://ex ample.com/', 'webcal://ex%41mple.com/', 'webcal:///x',
  'webcal://', 'webcal://example.com', 'webcal://example.com/a/../b/./c', 'webcal://[::1]/x', 'webcal://ex^ample.com/',
  'webcal:opaque path?q#f', 'webcal://example.com\\a\\b', 'webcal://example.com/?q=\'x\'', 'webcal://münchen.de/',
  'https://example.com/a?b=c#d', 'https://calendar.example.com/private-0123abcd/basic.ics?token=abc%2Bdef',
  'https://ex\u00ADample.com/', 'https://\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45.com/', 'https://example\u3002jp/',
  'https://[fe80::1%25eth0]/', 'https://[::127.0.0.1]/', 'https://[::1.2.3]/', 'https://[1::2:3:4:5:6:7]/',
  'https://a@b@c@example.com/', 'https://example.com:0008080/', 'https://example.com/%2e%2E/x/%2E./y',
  'https://example.com/?a#b#c', 'https://example.com/#\u00e9\u{1F600}', 'https://example.com/\u{1F600}?\u{1F600}',
  'https://0x7f000001/', 'https://0300.0250.0.1/', 'https://1.0x2.3/', 'https://09/', 'https://example.com./',
  'https://.example.com/', 'https://exa%2Fmple.com/', 'https://xn--/', 'https://xn--abc/', 'https://a.b.c.d.e.f/',
  'webcal://EXAMPLE.com:0443/x', 'webcal://user@/x', 'webcal://[::1]:8080', 'webcal://a b/', 'webcal://host/%zz',
];
const relative = [
  ['/next', 'https://example.com/a/b?q#f'], ['next', 'https://example.com/a/b?q#f'], ['../up', 'https://example.com/a/b/c'],
  ['?x=1', 'https://example.com/a/b?q#f'], ['#g', 'https://example.com/a/b?q#f'], ['', 'https://example.com/a/b?q#f'],
  ['//other.example/x', 'https://example.com/a'], ['\\\\other.example\\x', 'https://example.com/a'],
  ['https:rel', 'https://example.com/a/b'], ['http:rel', 'https://example.com/a/b'], ['https://new.example/', 'https://example.com/'],
  ['http://plain.example/', 'https://example.com/'], ['./', 'https://example.com/a/b'], ['.', 'https://example.com/a/b'],
  ['..', 'https://example.com/a/b/c'], ['/', 'https://user:pw@example.com:8443/a'], ['x y', 'https://example.com/a/'],
  ['  /trimmed  ', 'https://example.com/a'], ['webcal://cal.example/x', 'https://example.com/'],
  ['/x', 'webcal://example.com/a'], ['y', 'webcal://example.com/a/b'],
];
const forms = ['New York', 'São Paulo', 'a+b&c=d', '*-._~!\'()', 'x/y?z#w%', 'tab\there', 'Zürich', ''];
const rows = [];
const record = (input, base) => {
  let href = null;
  try { href = new URL(input, base).href; } catch { href = null; }
  rows.push(base === undefined ? { input, href } : { input, base, href });
};
for (const input of absolute) record(input);
for (const [input, base] of relative) record(input, base);
const formRows = forms.map((text) => ({ text, encoded: new URLSearchParams([['q', text]]).toString().slice(2) }));
const placeQuery = new URLSearchParams([['name', 'New York'], ['count', '5'], ['language', 'en']]).toString();
console.log(JSON.stringify({ urls: rows, forms: formRows, placeQuery }, null, 2));
