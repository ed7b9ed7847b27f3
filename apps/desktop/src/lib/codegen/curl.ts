// Import from cURL: a pasted curl command line read into a request spec,
// without the core. The parser never fails: unknown words are passed over.
import { newRequestSpec, type RequestSpecDraft } from '$lib/defaults';
import type { KeyValue } from '$lib/types';

// Shell words: plain, single-quoted and double-quoted runs; nothing is an error.
export function splitShellWords(text: string): string[] {
  const words: string[] = [];
  let mode: 'plain' | 'single' | 'double' = 'plain';
  let word = '';
  let started = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (mode === 'single') {
      if (ch === "'") mode = 'plain';
      else word += ch;
    } else if (mode === 'double') {
      if (ch === '"') mode = 'plain';
      else if (ch === '\\' && i + 1 < text.length && '"\\$`'.includes(text[i + 1])) word += text[++i];
      else word += ch;
    } else if (ch === "'" || ch === '"') {
      mode = ch === "'" ? 'single' : 'double';
      started = true;
    } else if (ch === '\\' && i + 1 < text.length) {
      word += text[++i];
      started = true;
    } else if (/\s/.test(ch)) {
      if (started) words.push(word);
      word = '';
      started = false;
    } else {
      word += ch;
      started = true;
    }
  }
  if (started) words.push(word);
  return words;
}

const VALUE_OPTIONS = new Set([
  '-X', '--request', '-H', '--header', '--data-binary', '-d', '--data', '--data-raw', '--data-ascii',
  '-F', '--form', '-u', '--user', '-b', '--cookie', '-A', '--user-agent', '-e', '--referer', '--url'
]);

function splitAt(text: string, mark: string): [string, string] | null {
  const at = text.indexOf(mark);
  return at < 0 ? null : [text.slice(0, at), text.slice(at + mark.length)];
}

export function parseCurl(text: string): RequestSpecDraft {
  const words = splitShellWords(text.replace(/\\\r?\n/g, ' ').trim());
  if (words[0] === 'curl') words.shift();

  let method = '';
  let url = '';
  const headers: KeyValue[] = [];
  const data: string[] = [];
  const form: { key: string; value: string }[] = [];
  let dataFile = '';
  let user = '';
  let password = '';
  let credentials = false;
  let insecure = false;

  const header = (key: string, value: string) => headers.push({ key, value, enabled: true });

  for (let i = 0; i < words.length; i++) {
    let name = words[i];
    let inline: string | undefined;
    if (name.startsWith('--')) {
      const at = name.indexOf('=');
      if (at > 0) {
        inline = name.slice(at + 1);
        name = name.slice(0, at);
      }
    }
    const value = (): string => {
      if (inline !== undefined) return inline;
      if (i + 1 < words.length) return words[++i];
      return '';
    };
    if (!VALUE_OPTIONS.has(name)) {
      switch (name) {
        case '-k':
        case '--insecure':
          insecure = true;
          break;
        case '-G':
        case '--get':
          if (!method) method = 'GET';
          break;
        default:
          if (!name.startsWith('-') && !url) url = name;
      }
      continue;
    }
    const v = value();
    switch (name) {
      case '-X':
      case '--request':
        method = v.toUpperCase();
        break;
      case '-H':
      case '--header': {
        const at = v.indexOf(':');
        if (at > 0) header(v.slice(0, at).trim(), v.slice(at + 1).trim());
        // curl's own form of a header with an empty value: "Name;".
        else if (at < 0 && v.length > 1 && v.endsWith(';')) header(v.slice(0, -1).trim(), '');
        break;
      }
      case '--data-binary':
        if (v.startsWith('@')) dataFile = v.slice(1);
        else data.push(v);
        break;
      case '-d':
      case '--data':
      case '--data-raw':
      case '--data-ascii':
        data.push(v);
        break;
      case '-F':
      case '--form': {
        const kv = splitAt(v, '=');
        if (kv && kv[0] !== '') form.push({ key: kv[0], value: kv[1].startsWith('@') ? kv[1].slice(1) : kv[1] });
        break;
      }
      case '-u':
      case '--user': {
        const kv = splitAt(v, ':');
        [user, password] = kv ?? [v, ''];
        credentials = true;
        break;
      }
      case '-b':
      case '--cookie':
        header('Cookie', v);
        break;
      case '-A':
      case '--user-agent':
        header('User-Agent', v);
        break;
      case '-e':
      case '--referer':
        header('Referer', v);
        break;
      case '--url':
        url = v;
        break;
    }
  }

  const spec = newRequestSpec();
  spec.url = url;
  spec.method = method || (data.length || form.length || dataFile ? 'POST' : 'GET');
  if (headers.length) spec.headers = headers;
  if (credentials) spec.auth = { type: 'basic', username: user, password };
  const declaredType = headers.find((h) => h.key.toLowerCase() === 'content-type')?.value;
  if (form.length) {
    spec.body = { kind: 'multipart', fields: form.map((f) => ({ kind: 'text', key: f.key, value: f.value })) };
  } else if (dataFile) {
    spec.body = { kind: 'file', path: dataFile, contentType: declaredType ?? '' };
  } else if (data.length) {
    const content = data.join('&');
    const trimmed = content.trim();
    const guessed = trimmed.startsWith('{') || trimmed.startsWith('[') ? 'application/json' : 'application/x-www-form-urlencoded';
    spec.body = { kind: 'raw', content, contentType: declaredType ?? guessed };
  }
  spec.tls.insecureSkipVerify = insecure;
  return spec;
}
