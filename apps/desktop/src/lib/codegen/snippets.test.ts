import { describe, expect, test } from 'vitest';
import { COPY_TARGETS, psQuote, renderAsCode, shellQuote, type RenderedRequest } from './snippets';

const get: RenderedRequest = { method: 'GET', url: 'https://api.test/items', headers: [], body: '' };

const withHeaders: RenderedRequest = {
  method: 'POST',
  url: 'https://api.test/items?q=a%20b',
  headers: [
    { key: 'X-Note', value: "it's", enabled: true },
    { key: 'X-Off', value: 'no', enabled: false },
    { key: '', value: 'keyless', enabled: true },
    { key: 'Authorization', value: 'Basic dXNlcjpwYXNz', enabled: true },
    { key: 'Content-Type', value: 'application/json', enabled: true }
  ],
  body: '{"name":"it\'s","n":1}'
};

describe('copy targets', () => {
  test('are listed in menu order with their labels', () => {
    expect(COPY_TARGETS.map((t) => `${t.id}=${t.label}`)).toEqual([
      'curl=cURL',
      'powershell=PowerShell',
      'fetch=JavaScript (fetch)',
      'python=Python (requests)',
      'httpie=HTTPie',
      'wget=wget'
    ]);
  });
  test('an unknown id answers nothing', () => {
    expect(renderAsCode('ruby', get)).toBeUndefined();
    expect(renderAsCode('toString', get)).toBeUndefined();
  });
});

describe('quoting', () => {
  test.each([
    ["it's", "'it'\\''s'", "'it''s'"],
    ['plain', "'plain'", "'plain'"],
    ['', "''", "''"],
    ['a"b\nc', "'a\"b\nc'", "'a\"b\nc'"]
  ])('%j', (text, shell, ps) => {
    expect(shellQuote(text)).toBe(shell);
    expect(psQuote(text)).toBe(ps);
  });
});

describe('a GET without headers or body', () => {
  test.each([
    ['curl', "curl -X GET 'https://api.test/items'"],
    ['powershell', "Invoke-RestMethod -Uri 'https://api.test/items' -Method GET"],
    ['fetch', 'await fetch("https://api.test/items", {\n  method: "GET"\n});'],
    ['python', 'import requests\n\nresponse = requests.request("GET", "https://api.test/items")'],
    ['httpie', "http GET 'https://api.test/items'"],
    ['wget', "wget --method=GET \\\n  'https://api.test/items'"]
  ])('%s', (id, text) => {
    expect(renderAsCode(id, get)).toBe(text);
  });
});

describe('headers and a JSON body', () => {
  test.each([
    [
      'curl',
      "curl -X POST 'https://api.test/items?q=a%20b' \\\n" +
        "  -H 'X-Note: it'\\''s' \\\n" +
        "  -H 'Authorization: Basic dXNlcjpwYXNz' \\\n" +
        "  -H 'Content-Type: application/json' \\\n" +
        "  --data-raw '{\"name\":\"it'\\''s\",\"n\":1}'"
    ],
    [
      'powershell',
      '$headers = @{\n' +
        "  'X-Note' = 'it''s'\n" +
        "  'Authorization' = 'Basic dXNlcjpwYXNz'\n" +
        "  'Content-Type' = 'application/json'\n" +
        '}\n' +
        "Invoke-RestMethod -Uri 'https://api.test/items?q=a%20b' -Method POST -Headers $headers -Body '{\"name\":\"it''s\",\"n\":1}'"
    ],
    [
      'fetch',
      'await fetch("https://api.test/items?q=a%20b", {\n' +
        '  method: "POST",\n' +
        '  headers: {\n' +
        '    "X-Note": "it\'s",\n' +
        '    "Authorization": "Basic dXNlcjpwYXNz",\n' +
        '    "Content-Type": "application/json"\n' +
        '  },\n' +
        '  body: "{\\"name\\":\\"it\'s\\",\\"n\\":1}"\n' +
        '});'
    ],
    [
      'python',
      'import requests\n\nresponse = requests.request("POST", "https://api.test/items?q=a%20b", headers={\n' +
        '    "X-Note": "it\'s",\n' +
        '    "Authorization": "Basic dXNlcjpwYXNz",\n' +
        '    "Content-Type": "application/json"\n' +
        '}, data="{\\"name\\":\\"it\'s\\",\\"n\\":1}")'
    ],
    [
      'httpie',
      "http POST 'https://api.test/items?q=a%20b' 'X-Note:it'\\''s' 'Authorization:Basic dXNlcjpwYXNz' " +
        "'Content-Type:application/json' --raw '{\"name\":\"it'\\''s\",\"n\":1}'"
    ],
    [
      'wget',
      'wget --method=POST \\\n' +
        "  --header='X-Note: it'\\''s' \\\n" +
        "  --header='Authorization: Basic dXNlcjpwYXNz' \\\n" +
        "  --header='Content-Type: application/json' \\\n" +
        "  --body-data='{\"name\":\"it'\\''s\",\"n\":1}' \\\n" +
        "  'https://api.test/items?q=a%20b'"
    ]
  ])('%s', (id, text) => {
    expect(renderAsCode(id, withHeaders)).toBe(text);
  });

  test('a disabled or keyless row is written by none of them', () => {
    for (const { id } of COPY_TARGETS) {
      const text = renderAsCode(id, withHeaders)!;
      expect(text).not.toContain('X-Off');
      expect(text).not.toContain('keyless');
    }
  });

  test('a header value with a double quote and a line break is escaped only in the JSON forms', () => {
    const r: RenderedRequest = { ...get, headers: [{ key: 'X-Q', value: 'a"b\nc', enabled: true }] };
    expect(renderAsCode('fetch', r)).toContain('"X-Q": "a\\"b\\nc"');
    expect(renderAsCode('python', r)).toContain('"X-Q": "a\\"b\\nc"');
    expect(renderAsCode('curl', r)).toContain("-H 'X-Q: a\"b\nc'");
    expect(renderAsCode('httpie', r)).toContain("'X-Q:a\"b\nc'");
    expect(renderAsCode('wget', r)).toContain("--header='X-Q: a\"b\nc'");
  });
});

describe('what the tools would otherwise send differently', () => {
  const r: RenderedRequest = { ...get, method: 'POST', headers: [{ key: 'X-Empty', value: '', enabled: true }], body: 'snow ☃' };
  test('an empty header value is written "Name;" for curl and HTTPie, which drop "Name:"', () => {
    expect(renderAsCode('curl', r)).toContain("-H 'X-Empty;'");
    expect(renderAsCode('httpie', r)).toContain(" 'X-Empty;' ");
    expect(renderAsCode('wget', r)).toContain("--header='X-Empty: '");
    expect(renderAsCode('fetch', r)).toContain('"X-Empty": ""');
  });
  test('a body beyond ASCII goes to Python as UTF-8 bytes', () => {
    expect(renderAsCode('python', r)).toContain('data="snow ☃".encode())');
    expect(renderAsCode('python', { ...r, body: 'plain' })).toContain('data="plain")');
  });
});
