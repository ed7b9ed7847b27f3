import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { parseCurl, splitShellWords } from './curl';
import { mergeQueryRows, urlWithoutQuery } from '$lib/defaults';
import { COPY_TARGETS, renderAsCode, type RenderedRequest } from './snippets';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const row = (key: string, value: string) => ({ key, value, enabled: true });

// The parsed command as the import stores it: the URL's query moved into rows.
function importedRequest(_name: string, command: string) {
  const spec = parseCurl(command);
  const query = mergeQueryRows(spec.url, spec.query).filter((r) => r.key !== '' || r.value !== '');
  return { ...spec, url: urlWithoutQuery(spec.url), query };
}

describe('splitShellWords', () => {
  test.each([
    ['a  b', ['a', 'b']],
    ["'a b' c", ['a b', 'c']],
    ['"a \\" \\\\ \\$ \\` \\n"', ['a " \\ $ ` \\n']],
    ["'a\\nb'", ['a\\nb']],
    ['a\\ b', ['a b']],
    ["'' \"\" x", ['', '', 'x']],
    ["x'y'\"z\"", ['xyz']],
    ["'unterminated rest", ['unterminated rest']],
    ['  ', []]
  ])('%j', (text, words) => {
    expect(splitShellWords(text)).toEqual(words);
  });
});

describe('parseCurl', () => {
  test('continued lines, with a carriage return too, are one command', () => {
    const spec = parseCurl("curl -X PUT \\\r\n  'https://a.test/x' \\\n  -H 'A: 1'");
    expect(spec.method).toBe('PUT');
    expect(spec.url).toBe('https://a.test/x');
    expect(spec.headers).toEqual([row('A', '1')]);
  });

  test.each([
    ["-H 'Authorization: Bearer two words'", [row('Authorization', 'Bearer two words')]],
    ["-H 'no colon' -H ':leading'", [row('', '')]],
    ['--header=Accept:text/plain', [row('Accept', 'text/plain')]],
    ["-H 'X-Empty;' -H ';'", [row('X-Empty', '')]],
    ["-b 'a=1' -A 'agent/1' -e 'https://r.test'", [row('Cookie', 'a=1'), row('User-Agent', 'agent/1'), row('Referer', 'https://r.test')]]
  ])('headers of %s', (args, headers) => {
    expect(parseCurl(`curl https://a.test ${args}`).headers).toEqual(headers);
  });

  test.each([
    ['curl -XPOST https://a.test', 'GET', 'https://a.test'],
    ['curl -XPOST https://a.test -d x', 'POST', 'https://a.test'],
    ['curl -X patch https://a.test', 'PATCH', 'https://a.test'],
    ["curl -X '' https://a.test -d x", 'POST', 'https://a.test'],
    ['curl -G https://a.test -X DELETE', 'DELETE', 'https://a.test'],
    ['curl --max-time 5 https://a.test', 'GET', '5'],
    ['curl.exe https://a.test', 'GET', 'curl.exe'],
    ['curl --url https://a.test --url https://b.test', 'GET', 'https://b.test'],
    ['curl https://a.test -X', 'GET', 'https://a.test']
  ])('%s is %s %s', (command, method, url) => {
    const spec = parseCurl(command);
    expect([spec.method, spec.url]).toEqual([method, url]);
  });

  test.each([
    ['-d a=1 -d b=2', { kind: 'raw', content: 'a=1&b=2', contentType: 'application/x-www-form-urlencoded' }],
    ['-d [1]', { kind: 'raw', content: '[1]', contentType: 'application/json' }],
    ["-d ' {\"a\":1}'", { kind: 'raw', content: ' {"a":1}', contentType: 'application/json' }],
    ["-d a=1 -H 'CONTENT-TYPE: text/plain'", { kind: 'raw', content: 'a=1', contentType: 'text/plain' }],
    ["--data-binary @body.json -H 'Content-Type: application/json'", { kind: 'file', path: 'body.json', contentType: 'application/json' }],
    ['--data-binary @a.json --data-binary @b.json', { kind: 'file', path: 'b.json', contentType: '' }],
    ['-d @body.json', { kind: 'raw', content: '@body.json', contentType: 'application/x-www-form-urlencoded' }],
    ['-F file=@photo.png -F =x -F note=hi -d dropped', { kind: 'multipart', fields: [{ kind: 'text', key: 'file', value: 'photo.png' }, { kind: 'text', key: 'note', value: 'hi' }] }],
    ['-d dropped --data-binary @wins.bin', { kind: 'file', path: 'wins.bin', contentType: '' }],
    ['', { kind: 'none' }]
  ])('body of %s', (args, body) => {
    expect(parseCurl(`curl https://a.test ${args}`).body).toEqual(body);
  });

  test('-G with data keeps the data as the body of a GET', () => {
    const spec = parseCurl('curl -G https://a.test -d q=1');
    expect(spec.method).toBe('GET');
    expect(spec.body).toEqual({ kind: 'raw', content: 'q=1', contentType: 'application/x-www-form-urlencoded' });
    expect(spec.query).toEqual([row('', '')]);
  });

  test.each([
    ['-u ann:se:cret', { type: 'basic', username: 'ann', password: 'se:cret' }],
    ['--user ann', { type: 'basic', username: 'ann', password: '' }],
    ['', { type: 'inherit' }]
  ])('auth of %s', (args, auth) => {
    expect(parseCurl(`curl https://a.test ${args}`).auth).toEqual(auth);
  });

  test('-k skips verification and the rest of the blank spec stays', () => {
    const spec = parseCurl('curl -k -L --compressed -s -i -v https://a.test');
    expect(spec.tls.insecureSkipVerify).toBe(true);
    expect(spec.url).toBe('https://a.test');
    expect([spec.followRedirects, spec.maxRedirects, spec.timeoutMs, spec.preScript]).toEqual([null, null, null, '']);
    expect(parseCurl('curl https://a.test').tls.insecureSkipVerify).toBe(false);
  });
});

describe('the imported request', () => {
  test('takes the query out of the URL into decoded rows and keeps the fragment', () => {
    const r = importedRequest('Items', "curl 'https://a.test/items?q=a+b%21&flag#part'");
    expect(r.url).toBe('https://a.test/items#part');
    expect(r.query).toEqual([row('q', 'a b!'), row('flag', '')]);
  });

  test('a URL without query gives no rows', () => {
    expect(importedRequest('x', 'curl https://a.test').query).toEqual([]);
  });
});

describe('browser "copy as cURL" commands', () => {
  test('Chromium, a JSON POST with cookies', () => {
    const r = importedRequest('Cart', fixture('chromium-post.sh'));
    expect(r.method).toBe('POST');
    expect(r.url).toBe('https://shop.example.test/api/cart/items');
    expect(r.query).toEqual([row('source', 'web'), row('ref', 'a b')]);
    expect(r.headers.map((h) => h.key)).toEqual([
      'accept', 'accept-language', 'authorization', 'content-type', 'Cookie', 'origin', 'priority', 'referer',
      'sec-ch-ua', 'sec-ch-ua-mobile', 'sec-fetch-mode', 'user-agent'
    ]);
    expect(r.headers[2].value).toBe('Bearer eyJhbGciOi.two words');
    expect(r.headers[4].value).toBe('session=7f3a; theme=dark');
    expect(r.headers[8].value).toBe('"Chromium";v="131", "Not_A Brand";v="24"');
    expect(r.body).toEqual({ kind: 'raw', content: '{"sku":"A-1","qty":2,"note":"it\'s a gift"}', contentType: 'application/json' });
  });

  test('Chromium, a GET copied on Windows line ends', () => {
    const r = importedRequest('Search', fixture('chromium-get-crlf.sh'));
    expect([r.method, r.url, r.body]).toEqual(['GET', 'https://shop.example.test/api/search', { kind: 'none' }]);
    expect(r.query).toEqual([row('q', 'tea')]);
    expect(r.headers).toEqual([row('accept', '*/*'), row('user-agent', 'Mozilla/5.0 Chrome/131.0.0.0')]);
  });

  test('Firefox, a form POST with -X after the URL', () => {
    const r = importedRequest('Login', fixture('firefox-post.sh'));
    expect([r.method, r.url]).toEqual(['POST', 'https://shop.example.test/api/login']);
    expect(r.headers).toHaveLength(10);
    expect(r.headers.find((h) => h.key === 'Cookie')?.value).toBe('session=7f3a');
    expect(r.body).toEqual({ kind: 'raw', content: 'user=ann&pass=p%40ss', contentType: 'application/x-www-form-urlencoded; charset=UTF-8' });
  });

  test('Firefox, a GET with --compressed and a Basic header', () => {
    const r = importedRequest('Orders', fixture('firefox-get.sh'));
    expect([r.method, r.url, r.body]).toEqual(['GET', 'https://shop.example.test/api/orders', { kind: 'none' }]);
    expect(r.headers.find((h) => h.key === 'Authorization')?.value).toBe('Basic YW5uOnNlY3JldA==');
    expect(r.auth).toEqual({ type: 'inherit' });
  });
});

describe('copy as cURL read back', () => {
  const cases: RenderedRequest[] = [
    { method: 'GET', url: 'https://a.test/', headers: [], body: '' },
    {
      method: 'PATCH',
      url: 'https://a.test/x?q=%27it%27',
      headers: [row('X-Quote', "it's \"quoted\""), row('Content-Type', 'application/json')],
      body: '{"a":"it\'s","b":"\\n"}'
    },
    { method: 'POST', url: 'http://127.0.0.1:1/f', headers: [row('Content-Type', 'application/x-www-form-urlencoded')], body: 'a=1&b=%20' }
  ];
  test.each(cases)('%j', (rendered) => {
    const spec = parseCurl(renderAsCode('curl', rendered)!);
    expect(spec.method).toBe(rendered.method);
    expect(spec.url).toBe(rendered.url);
    expect(spec.headers).toEqual(rendered.headers.length ? rendered.headers : [row('', '')]);
    if (rendered.body) expect(spec.body).toMatchObject({ kind: 'raw', content: rendered.body });
    else expect(spec.body).toEqual({ kind: 'none' });
  });
  test('every target is written for each case', () => {
    for (const c of cases) for (const t of COPY_TARGETS) expect(renderAsCode(t.id, c)).toBeTruthy();
  });
});
