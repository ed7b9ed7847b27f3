import { describe, expect, it } from 'vitest';
import {
  consoleText,
  copyText,
  downloadName,
  formatSize,
  formattedBody,
  previewDocument,
  previewable,
  redirectLabel,
  requestAsSent,
  shownView,
  testsText,
  tooLargeToPreview,
  type ResponseData
} from './view';

function response(over: Partial<ResponseData> = {}): ResponseData {
  return {
    status: 200,
    statusText: 'OK',
    timingMs: 12,
    sizeBytes: 2,
    httpVersion: 'HTTP/1.1',
    headers: [],
    body: '{}',
    bodyBase64: null,
    contentType: 'application/json',
    ...over
  };
}

describe('response summary', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.00 MB'],
    [3 * 1048576 + 1048576 / 4, '3.25 MB']
  ])('size %d reads %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it('counts redirects in the singular only for one', () => {
    expect(redirectLabel(1)).toBe(' 1 redirect');
    expect(redirectLabel(2)).toBe(' 2 redirects');
  });
});

describe('body view', () => {
  it('pretty-prints JSON and keeps a body that does not parse', () => {
    expect(formattedBody(response({ body: '{"a":[1,2]}' }))).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}');
    expect(formattedBody(response({ body: '{"a":' }))).toBe('{"a":');
    expect(formattedBody(response({ body: '{"a":1}', contentType: 'text/plain' }))).toBe('{"a":1}');
  });

  it('describes a binary body instead of showing it', () => {
    const r = response({ bodyBase64: 'AAAA', sizeBytes: 2048, contentType: 'text/html', body: '' });
    expect(formattedBody(r)).toBe('[binary body — 2048 bytes, base64 omitted]');
    expect(previewable(r)).toBe(false);
  });
});

describe('preview', () => {
  it('previews html text up to exactly five mebibytes', () => {
    const limit = 5 * 1024 * 1024;
    const at = response({ contentType: 'text/html', body: 'x'.repeat(limit) });
    expect(previewable(at)).toBe(true);
    expect(tooLargeToPreview(at)).toBe(false);
    expect(tooLargeToPreview(response({ contentType: 'text/html', body: 'x'.repeat(limit + 1) }))).toBe(true);
    expect(previewable(response({ contentType: 'TEXT/HTML' }))).toBe(false);
    expect(previewable(response({ contentType: null }))).toBe(false);
  });

  it('falls back from Preview to Body when the response cannot be previewed, and keeps the others', () => {
    expect(shownView('preview', response())).toBe('body');
    expect(shownView('preview', null)).toBe('body');
    expect(shownView('preview', response({ contentType: 'text/html' }))).toBe('preview');
    expect(shownView('tests', response())).toBe('tests');
  });

  it('puts a policy that loads and runs nothing in front of the document', () => {
    const doc = previewDocument('<img src="http://example.com/x.png"><script>1</script>');
    expect(doc.startsWith('<meta http-equiv="Content-Security-Policy" content="default-src \'none\';')).toBe(true);
    expect(doc).toContain("script-src 'none'");
    expect(doc.endsWith('<script>1</script>')).toBe(true);
  });
});

describe('copy texts', () => {
  const r = response({
    headers: [
      { key: 'Content-Type', value: 'application/json' },
      { key: 'X-A', value: '1' }
    ],
    tests: [
      { name: 'ok', passed: true, error: null },
      { name: 'bad', passed: false, error: 'expected 1 to equal 2' }
    ],
    logs: ['one', '', 'two'],
    scriptError: 'boom',
    sentRequest: { method: 'POST', url: 'http://h/x', headers: [{ key: 'A', value: 'b' }], body: 'hi' }
  });

  it('writes the request as sent with its body after a blank line', () => {
    expect(requestAsSent(r)).toBe('POST http://h/x HTTP/1.1\nA: b\n\nhi');
    expect(requestAsSent(response({ sentRequest: { method: 'GET', url: 'u', headers: [], body: '' } }))).toBe(
      'GET u HTTP/1.1'
    );
    expect(requestAsSent(response())).toBe('');
  });

  it('lists headers, tests and console lines', () => {
    expect(copyText('headers', r)).toBe('Content-Type: application/json\nX-A: 1');
    expect(testsText(r)).toBe('✓ ok\n✗ bad — expected 1 to equal 2');
    expect(consoleText(r)).toBe('Script error: boom\none\ntwo');
    expect(consoleText(response({ scriptError: 'only' }))).toBe('Script error: only');
    expect(copyText('preview', r)).toBe('{}');
  });
});

describe('download name', () => {
  it.each([
    ['Get IP', 'application/json', 'get-ip-response.json'],
    ['!!!', null, 'response-response.txt'],
    ['  Page (v2) ', 'text/html; charset=utf-8', 'page-v2-response.html'],
    ['Feed', 'application/xml', 'feed-response.xml']
  ])('%s with %s proposes %s', (name, ct, file) => expect(downloadName(name, ct)).toBe(file));
});
