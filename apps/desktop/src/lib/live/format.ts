// What the live panels show and copy: log lines, the gRPC include paths and
// call kinds, and the MCP argument templates and tool results.
export type Direction = 'in' | 'out' | 'sys';

export interface LogLine {
  dir: Direction;
  text: string;
}

// A line of the event-stream log: a system line or an event.
export type SseLine =
  | { kind: 'sys'; text: string }
  | { kind: 'event'; event?: string | null; lastEventId?: string | null; data: string };

export const ARROW: Record<Direction, string> = { in: '↓', out: '↑', sys: '•' };

export const copyLog = (lines: readonly LogLine[]) => lines.map((l) => `${ARROW[l.dir]} ${l.text}`).join('\n');

export function copySseLog(lines: readonly SseLine[]): string {
  return lines
    .map((l) => {
      if (l.kind === 'sys') return `• ${l.text}`;
      const parts: string[] = [];
      if (l.event) parts.push(`[${l.event}]`);
      if (l.lastEventId) parts.push(`id:${l.lastEventId}`);
      parts.push(l.data);
      return `↓ ${parts.join(' ')}`;
    })
    .join('\n');
}

// The distinct folders of the .proto files, in the order first met.
export function includePaths(files: string[]): string[] {
  const out: string[] = [];
  for (const f of files) {
    const cut = Math.max(f.lastIndexOf('/'), f.lastIndexOf('\\'));
    if (cut <= 0) continue;
    const dir = f.slice(0, cut);
    if (!out.includes(dir)) out.push(dir);
  }
  return out;
}

export const kindLabel = (m: { clientStreaming: boolean; serverStreaming: boolean }) =>
  `${m.clientStreaming ? 'stream' : 'unary'} → ${m.serverStreaming ? 'stream' : 'unary'}`;

const indented = (v: unknown) => JSON.stringify(v, null, 2);

// The arguments a tool starts with, from its input schema.
export function argumentsTemplate(inputSchema: unknown): string {
  const props = (inputSchema as { properties?: Record<string, Record<string, unknown>> } | null)?.properties;
  if (!props || typeof props !== 'object' || Object.keys(props).length === 0) return '{}';
  const out: Record<string, unknown> = {};
  for (const [name, p] of Object.entries(props)) {
    if (p && typeof p === 'object' && 'default' in p) out[name] = p.default;
    else
      switch (p?.type) {
        case 'string': out[name] = ''; break;
        case 'number': case 'integer': out[name] = 0; break;
        case 'boolean': out[name] = false; break;
        case 'array': out[name] = []; break;
        case 'object': out[name] = {}; break;
        default: out[name] = null;
      }
  }
  return indented(out);
}

export function formatToolResult(data: unknown): string {
  const r = (data ?? {}) as { content?: unknown[]; structuredContent?: unknown; isError?: boolean };
  const parts: string[] = [];
  for (const item of Array.isArray(r.content) ? r.content : []) {
    const it = item as { type?: string; text?: unknown };
    parts.push(it?.type === 'text' && typeof it.text === 'string' ? it.text : indented(item));
  }
  if (r.structuredContent !== undefined && r.structuredContent !== null) parts.push(indented(r.structuredContent));
  if (parts.length === 0) parts.push(indented(data));
  if (r.isError === true) parts.unshift('⚠ tool error');
  return parts.join('\n');
}

export function mcpLogText(data: unknown): string {
  const d = (data ?? {}) as { level?: unknown; data?: unknown };
  const level = d.level !== undefined && d.level !== null && d.level !== '' ? ` [${d.level}]` : '';
  const body = typeof d.data === 'string' ? d.data : indented(d.data ?? null);
  return `log${level}: ${body}`;
}

export function mcpProgressText(data: unknown): string {
  const d = (data ?? {}) as { progress?: unknown; total?: unknown; message?: unknown };
  const head = d.total !== undefined && d.total !== null ? `progress ${d.progress}/${d.total}` : `progress ${d.progress}`;
  return d.message ? `${head} — ${d.message}` : head;
}
