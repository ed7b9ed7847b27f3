import { describe, expect, it } from 'vitest';
import { NOT_AN_ARRAY, csvCells, parseDataFile } from './data';

describe('CSV data files', () => {
  it.each([
    ['a, b ,c', ['a', 'b', 'c']],
    ['"x, y",z', ['x, y', 'z']],
    ['"say ""hi""",2', ['say "hi"', '2']],
    ['  " padded "  ,  plain  ', ['padded', 'plain']],
    ['ab"c,d"e', ['abc,de']],
    ['', ['']]
  ])('scans %j', (line, cells) => {
    expect(csvCells(line)).toEqual(cells);
  });

  it('maps rows by header, ignoring blank lines, CRs, empty header names and extra cells', () => {
    const text = '\r\nuser,id,\r\n\r\nann,1,x\r\n   \nbob\n"c, d",3,4,5\n';
    expect(parseDataFile('data.csv', text)).toEqual([
      { user: 'ann', id: '1' },
      { user: 'bob', id: '' },
      { user: 'c, d', id: '3' }
    ]);
  });

  it('lets a later column of the same name win', () => {
    expect(parseDataFile('d.csv', 'a,a\n1,2')).toEqual([{ a: '2' }]);
  });

  it('gives no rows for a header alone or an empty file', () => {
    expect(parseDataFile('d.csv', 'user,id\n\n')).toEqual([]);
    expect(parseDataFile('d.csv', '')).toEqual([]);
  });
});

describe('JSON data files', () => {
  it('turns members into texts and a null element into an empty row', () => {
    const text = '[{"n":1,"ok":true,"s":"x","z":null,"o":{"a":1},"l":[1]},null,5,"t"]';
    expect(parseDataFile('rows.JSON', text)).toEqual([
      { n: '1', ok: 'true', s: 'x', z: '', o: '{"a":1}', l: '[1]' },
      {},
      {},
      {}
    ]);
  });

  it('reads a .csv file starting with [ as JSON', () => {
    expect(parseDataFile('rows.csv', '  \n[{"a":"b"}]')).toEqual([{ a: 'b' }]);
  });

  it('rejects an object and shows the parser message for broken JSON', () => {
    expect(() => parseDataFile('rows.json', '{"a":1}')).toThrow(NOT_AN_ARRAY);
    expect(() => parseDataFile('rows.json', '[{"a":')).toThrow(/JSON/);
  });
});
