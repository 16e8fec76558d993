// Generates a corpus of URL texts (absolute, and relative to a base) and writes, one JSON object a
// line, what Node's URL makes of each: the oracle for the native parser's differential test.
// Usage: node url_corpus.mjs [count] [seed]
const count = Number(process.argv[2] ?? 20000);
let seed = Number(process.argv[3] ?? 20240611) >>> 0;
function rand() {
  // xorshift32: the same corpus on every run
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 0x100000000;
}
const pick = (list) => list[Math.floor(rand() * list.length)];

const schemes = ['http', 'https', 'HTTP', 'hTTpS', 'ftp', 'ws', 'wss', 'file', 'foo', 'data', 'mailto', 'a+b-c.d',
  '1http', 'ht tp', 'javascript', 'http', 'https', 'http', 'https'];
const afterScheme = ['://', '://', '://', ':', ':/', ':///', ':\\\\', '://\\', ':\\/', '', ':////'];
const userinfo = ['', '', '', '', 'user@', 'user:pass@', 'u:p:q@', '@', 'a@b@', '%40@', 'ü:ñ@', ':@', 'us er@',
  'u%3Ap@', 'a:@', ':b@', 'x`{}|^@'];
const hosts = ['localhost', 'LOCALHOST', 'LocalHost', 'localhost.', 'localhost..', '127.0.0.1', '127.1', '127.0.1',
  '0x7f.0.0.1', '0x7F.1', '0177.0.0.1', '2130706433', '0x7f000001', '017700000001', '127.0.0.1.', '127.0.0.2',
  '127.00.0.1', '127.0.0.1.1', '256.0.0.1', '1.2.3.4.5', '0x', '0x.0x.0', '09.1', '4294967295', '4294967296',
  '0x100000000', '1.256', '1.65536', '1.2.16777216', '0xffffffff', '00x1', '0X7F.0.0.1', '127.0.0x1', '1.2.3.0x',
  '[::1]', '[::]', '[0:0:0:0:0:0:0:1]', '[::ffff:127.0.0.1]', '[1:2:3:4:5:6:7:8]', '[1::]', '[::1.2.3.4]',
  '[1:2:3:4:5:6:7:8:9]', '[::1', '::1', '[fe80::1%25eth0]', '[1:0:0:2:0:0:0:3]', '[0:0:1:0:0:1:0:0]',
  '[1:2:3:4:5:6:1.2.3.4]', '[::1.2.3]', '[::01.2.3.4]', '[FFFF::ABCD]', '[:1]', '[1:::2]', '[12345::]',
  'example.com', 'EXAMPLE.com', 'exa mple', 'exa%20mple', '%6c%6f%63%61%6c%68%6f%73%74', 'loc%61lhost',
  '127%2e0%2e0%2e1', '%31%32%37.0.0.1', 'xn--nxasmq6b', 'xn--', 'münchen.de', 'MÜNCHEN.DE', 'faß.de', 'ＡＢＣ.com',
  '日本.jp', 'пример.рф', 'a\u3002b', '127\u30020\u30020\u30021', '１２７.０.０.１', 'loc\u00ADalhost', 'a\u200Db',
  '💩.la', 'עברית.il', 'a.עברית', '%zz', '%', 'a%41', 'a..b', '.', '..', 'a.b.', '-a-.com', 'ab--c.com',
  'xn--a.com', '_under.com', 'a*b', 'a<b', 'a^b', 'a|b', 'a%00b', 'a%25b', '', 'localhost%2F', 'ß', 'İ.com',
  'a%C3%A9b', '%E2%98%83', '%C3', 'xn--mnchen-3ya.de', 'XN--MNCHEN-3YA.de', 'a.b.c.d.e', '0', '1e3', '0.0.0.0',
  '127.0.0.1%2e', 'host:', 'h\\o', 'a"b', "a'b", 'a`b', 'a{b}', 'a~b', 'a!b$&()+,;=b'];
const ports = ['', '', '', '', ':', ':80', ':443', ':8080', ':0', ':65535', ':65536', ':00080', ':8a', ': 80',
  ':-1', ':99999999999', ':21', ':0443'];
const paths = ['', '', '/', '/', '/a/b', '/a/../b', '/a/./b', '/%2e%2E/x', '/..', '/../..', '\\a\\b', '/a b',
  '/é', '//x', '/api/desktop/transcribe', '/{}`^|', '/./.', '/C:/x', '/c|/x', '/a/%2e', '/a/.%2E/b', '/%zz',
  '/a\u0001b', '/"<>', '/~!$&\'()*+,;=:@', '/☃', '/a/b/..', '/.', '/a//b'];
const queries = ['', '', '', '?', '?a=b', '?a b\'"<>', '?é', '?x=%zz', '?`{}', '?/api'];
const fragments = ['', '', '', '#', '#x y', '#é`', '#<>"', '#a#b'];
const noise = ['\t', '\n', '\r', ' ', '\u0000', '\u001f'];

function absolute() {
  let s = pick(schemes) + pick(afterScheme) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
    pick(queries) + pick(fragments);
  if (rand() < 0.1) {
    const cps = Array.from(s);  // whole code points, so no surrogate pair is split
    cps.splice(Math.floor(rand() * (cps.length + 1)), 0, pick(['\t', '\n', '\r']));
    s = cps.join('');
  }
  if (rand() < 0.05) s = pick(noise) + s;
  if (rand() < 0.05) s = s + pick(noise);
  return s;
}

const bases = ['http://127.0.0.1:8080/api/desktop/transcribe?x=1#f', 'https://user:pw@example.com/a/b/c',
  'http://localhost/', 'file:///C:/dir/file', 'file://host/x/y', 'foo://h/p/q', 'https://[::1]:9/p'];
const relatives = ['/a', 'a', '../b', '../../../../x', '?q', '#f', '', '//other/p', '//127.1:81/z', '\\\\h\\p',
  'https:foo', 'http:foo', 'http:/foo', 'file:x', '/C:/w', 'C|/w', '.', '..', './a?b#c', ';x', 'a:b',
  '//user@h', '//@h', '//h:99999', '//[::1]/', '?é', 'é', '/%2e/', '\\x', '//LOCALHOST./'];

const out = [];
function record(input, base) {
  const row = { input };
  if (base !== undefined) row.base = base;
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    Object.assign(row, { ok: true, href: u.href, protocol: u.protocol, hostname: u.hostname, port: u.port,
      username: u.username, password: u.password, pathname: u.pathname, search: u.search, hash: u.hash });
  } catch {
    row.ok = false;
  }
  out.push(JSON.stringify(row));
}
for (let i = 0; i < count; ++i) {
  if (rand() < 0.15) record(pick(relatives) + (rand() < 0.3 ? pick(paths) : ''), pick(bases));
  else record(absolute());
}
process.stdout.write(out.join('\n') + '\n');
