// The request a cURL import saves, and the import flow through the core.
import { createRequest, saveRequest } from '$lib/api';
import { parseCurl } from './curl';
import { mergeQueryRows, urlWithoutQuery } from './blank';

export function importedRequest(name: string, command: string, id: string = crypto.randomUUID()) {
  const spec = parseCurl(command);
  return {
    id,
    name,
    protocol: 'http',
    method: spec.method,
    url: urlWithoutQuery(spec.url),
    headers: spec.headers,
    query: mergeQueryRows(spec.url, []).filter((r) => r.key !== '' || r.value !== ''),
    body: spec.body,
    variables: [],
    followRedirects: null,
    maxRedirects: null,
    timeoutMs: null,
    auth: spec.auth,
    tls: spec.tls,
    preScript: '',
    postScript: ''
  };
}

// Creates the request file in `dir` and saves the parsed request into it;
// answers the new file's path. A file created before a failing save stays.
export async function importCurl(dir: string, name: string, command: string): Promise<string> {
  const request = importedRequest(name, command);
  const path = await createRequest(dir, name);
  await saveRequest(path, request);
  return path;
}
