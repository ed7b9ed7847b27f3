import { describe, expect, it } from 'vitest';
import {
  buildQuery,
  contentTypeForPath,
  hasTemplate,
  highlightTemplates,
  isBelow,
  mergeQueryRows,
  newKeyValue,
  newRequestSpec,
  parseQuery,
  splitUrl,
  syncRowsFromUrl,
  templates,
  urlWithQuery,
  urlWithoutQuery,
  variableHint,
  withShownValues,
  withTrailingBlankRow
} from './defaults';

const kv = (key: string, value: string, enabled = true) => ({ key, value, enabled });

describe('templates', () => {
  it.each([
    ['{{ name }}', ['name']],
    ['{{name}}', ['name']],
    ['{{\tname \t}}', ['name']],
    ['{{}}', []],
    ['{{a\nb}}', []],
    ['{{a}}{{b}}', ['a', 'b']],
    ['x {{a b}} y', ['a b']]
  ])('%j holds %j', (text, names) => {
    expect(templates(text).map((t) => t.name)).toEqual(names);
    expect(hasTemplate(text)).toBe(names.length > 0);
  });

  it('marks known, dynamic and unknown names and keeps plain text between', () => {
    expect(highlightTemplates('a{{x}}b{{$guid}}{{y}}', ['x'])).toEqual([
      { text: 'a', cls: '' },
      { text: '{{x}}', cls: 'known' },
      { text: 'b', cls: '' },
      { text: '{{$guid}}', cls: 'known' },
      { text: '{{y}}', cls: 'unknown' }
    ]);
  });

  it('hints dynamic variables first, then resolved values', () => {
    expect(variableHint('$timestamp', { $timestamp: '5' })).toBe('current Unix time, in seconds');
    expect(variableHint('a', { a: '' })).toBe('(empty)');
    expect(variableHint('a', { a: 'v' })).toBe('v');
    expect(variableHint('toString', {})).toBe('not set');
  });

  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty'])('a built-in object name %s is no variable', (name) => {
    expect(highlightTemplates(`{{${name}}}`, [])).toEqual([{ text: `{{${name}}}`, cls: 'unknown' }]);
    expect(variableHint(name, {})).toBe('not set');
    expect(withShownValues(`{{${name}}}`, {})).toBe(`{{${name}}}`);
  });

  it('shows each known value in place; unknown names stay as written', () => {
    expect(withShownValues('{{host}}:{{ port }}/{{nope}}', { host: 'api.local', port: '50051' })).toBe('api.local:50051/{{nope}}');
    expect(withShownValues('{{e}}x', { e: '' })).toBe('x');
  });
});

describe('URL and query', () => {
  it('ignores "?" and "#" inside templates', () => {
    expect(splitUrl('{{host?a}}/p?b=1')).toEqual({ base: '{{host?a}}/p', query: 'b=1', fragment: '' });
    expect(splitUrl('{{h#x}}/p?b=1#frag')).toEqual({ base: '{{h#x}}/p', query: 'b=1', fragment: '#frag' });
    expect(splitUrl('http://h/p#f?x')).toEqual({ base: 'http://h/p', query: '', fragment: '#f?x' });
    expect(urlWithoutQuery('http://h/p?a=1#f')).toBe('http://h/p#f');
  });

  it('parses pieces, decodes "+" and escapes, keeps malformed ones', () => {
    expect(parseQuery('a=1&&b')).toEqual([kv('a', '1'), kv('b', '')]);
    expect(parseQuery('q=a+b%20c')).toEqual([kv('q', 'a b c')]);
    expect(parseQuery('x=%E0%A4%A')).toEqual([kv('x', '%E0%A4%A')]);
    expect(parseQuery('k=a=b')).toEqual([kv('k', 'a=b')]);
  });

  it('builds enabled keyed rows, templates unencoded', () => {
    expect(buildQuery([kv('id', '{{id}} x'), kv('off', '1', false), kv('', 'v'), kv('a&b', 'é')])).toBe(
      'id={{id}}%20x&a%26b=%C3%A9'
    );
    expect(urlWithQuery('http://h/p?old=1#f', [kv('a', '1')])).toBe('http://h/p?a=1#f');
    expect(urlWithQuery('http://h/p?old=1', [])).toBe('http://h/p');
  });

  it('follows URL edits position by position, keeping disabled rows', () => {
    const rows = [kv('a', '1'), kv('b', '2', false), newKeyValue()];
    expect(syncRowsFromUrl('http://h?a=9&c=3', rows)).toEqual([kv('a', '9'), kv('b', '2', false), kv('c', '3'), newKeyValue()]);
    expect(syncRowsFromUrl('http://h', [kv('a', '1'), kv('b', '2')])).toEqual([newKeyValue()]);
  });

  it('merges a loaded URL query before the stored rows', () => {
    expect(mergeQueryRows('http://h', [])).toEqual([newKeyValue()]);
    expect(mergeQueryRows('http://h?x=1', [kv('y', '2'), newKeyValue()])).toEqual([kv('x', '1'), kv('y', '2'), newKeyValue()]);
    expect(withTrailingBlankRow([kv('a', '')])).toEqual([kv('a', ''), newKeyValue()]);
  });
});

describe('files and blanks', () => {
  it.each([
    ['archive.TAR', 'application/x-tar'],
    ['.env', ''],
    ['C:\\pics\\photo.jpeg', 'image/jpeg'],
    ['dir.d/noext', ''],
    ['a.unknown', ''],
    ['x.woff2', 'font/woff2']
  ])('%s is %j', (path, type) => expect(contentTypeForPath(path)).toBe(type));

  it('tests below a folder by separator, never itself', () => {
    expect(isBelow('root', 'root')).toBe(false);
    expect(isBelow('root2/x', 'root')).toBe(false);
    expect(isBelow('root\\a\\b', 'root/a')).toBe(true);
    expect(isBelow('Root/a', 'root')).toBe(false);
  });

  it('answers fresh blanks', () => {
    const a = newRequestSpec();
    a.headers[0].key = 'changed';
    expect(newRequestSpec().headers[0].key).toBe('');
  });
});
