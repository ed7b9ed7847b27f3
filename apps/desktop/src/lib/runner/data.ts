// Data files of the collection runner: a CSV file (first line the header) or a
// JSON array of objects; each row becomes the variables of one iteration.
export type DataRow = Record<string, string>;

export const NOT_AN_ARRAY = 'JSON data file must be an array of objects';

function isJson(path: string, content: string): boolean {
  return path.toLowerCase().endsWith('.json') || content.trimStart().startsWith('[');
}

// A member value as the text a variable holds: null is empty, numbers and
// booleans their usual text, nested objects and lists their JSON text.
function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

function jsonRows(content: string): DataRow[] {
  const parsed: unknown = JSON.parse(content); // its message is the failure text
  if (!Array.isArray(parsed)) throw new Error(NOT_AN_ARRAY);
  return parsed.map((element) => {
    const row: DataRow = {};
    // Elements that are not objects (numbers, texts, lists) give an empty row.
    if (element && typeof element === 'object' && !Array.isArray(element))
      for (const [k, v] of Object.entries(element)) row[k] = cellText(v);
    return row;
  });
}

// One line into cells: outside quotes a comma ends the cell and a double quote
// starts quoting; inside, "" is one quote and a single quote ends quoting.
export function csvCells(line: string): string[] {
  const cells: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted) {
      if (c === '"') {
        if (line[i + 1] === '"') {
          cell += '"';
          i++;
        } else quoted = false;
      } else cell += c;
    } else if (c === ',') {
      cells.push(cell.trim());
      cell = '';
    } else if (c === '"') quoted = true;
    else cell += c;
  }
  cells.push(cell.trim());
  return cells;
}

function csvRows(content: string): DataRow[] {
  const lines = content
    .split('\n')
    .map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l))
    .filter((l) => l.trim() !== '');
  if (lines.length < 2) return [];
  const header = csvCells(lines[0]);
  return lines.slice(1).map((line) => {
    const cells = csvCells(line);
    const row: DataRow = {};
    header.forEach((name, i) => {
      if (name !== '') row[name] = cells[i] ?? '';
    });
    return row;
  });
}

// The rows of a data file; throws with the message to show under the controls.
export function parseDataFile(path: string, content: string): DataRow[] {
  return isJson(path, content) ? jsonRows(content) : csvRows(content);
}
