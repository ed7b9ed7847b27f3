import { describe, expect, it } from 'vitest';
import { newRequestSpec } from '$lib/defaults';
import type { HttpResponseData, StoredRequest } from '$lib/types';
import { consentQuestion } from './consent';
import { historyEntry, standaloneSpec, withEnvChanges } from './records';

function stored(over: Partial<StoredRequest> = {}): StoredRequest {
  const r = newRequestSpec();
  return {
    id: 'id',
    name: 'Get',
    method: 'GET',
    url: 'http://h/x?a=1#top',
    headers: [{ key: 'A', value: '1', enabled: true }],
    query: [],
    body: { kind: 'none' },
    variables: [],
    followRedirects: null,
    maxRedirects: null,
    timeoutMs: null,
    auth: { type: 'inherit' },
    tls: r.tls,
    preScript: '',
    postScript: '',
    ...over
  };
}

const response = (over: Partial<HttpResponseData> = {}): HttpResponseData => ({
  status: 201,
  statusText: 'Created',
  headers: [],
  body: '',
  bodyBase64: null,
  contentType: null,
  sizeBytes: 0,
  timingMs: 15,
  finalUrl: '',
  httpVersion: 'HTTP/1.1',
  logs: [],
  tests: [],
  envChanges: {},
  scriptError: null,
  ...over
});

describe('a send without a workspace', () => {
  it('takes the preferences, else the built-in defaults, and no inherited authentication', () => {
    const query = [{ key: 'a', value: '1', enabled: true }];
    const spec = standaloneSpec(stored(), query, { timeoutMs: 1234 });
    expect(spec).toMatchObject({
      url: 'http://h/x#top',
      query,
      timeoutMs: 1234,
      followRedirects: true,
      maxRedirects: 10,
      auth: { type: 'none' },
      vars: {},
      secretVars: []
    });
    expect(standaloneSpec(stored(), [], null).timeoutMs).toBe(30000);
    expect(standaloneSpec(stored({ timeoutMs: 5, followRedirects: false }), [], { timeoutMs: 9 })).toMatchObject({
      timeoutMs: 5,
      followRedirects: false
    });
  });
});

describe('environment write-back', () => {
  it('updates the first variable of a name, enabling it, and appends the missing ones', () => {
    const env = {
      id: 'e',
      name: 'dev',
      color: '',
      variables: [
        { key: 'token', value: 'old', enabled: false, secret: false, script: false, reference: '' },
        { key: 'token', value: 'second', enabled: true, secret: false, script: false, reference: '' }
      ]
    };
    const out = withEnvChanges(env, { token: 'new', added: 'x' });
    expect(out.variables).toEqual([
      { key: 'token', value: 'new', enabled: true, secret: false, script: false, reference: '' },
      { key: 'token', value: 'second', enabled: true, secret: false, script: false, reference: '' },
      { key: 'added', value: 'x', enabled: true, secret: false, script: false, reference: '' }
    ]);
    expect(env.variables[0].value).toBe('old');
  });
});

describe('history entry', () => {
  const spec = standaloneSpec(stored(), [], null);
  const noted = { name: 'Get', method: 'POST', url: 'http://h/x?a=1', path: '/ws/get.yaml' };

  it('records the address as edited when the final URL is empty', () => {
    const e = historyEntry(noted, spec, response(), 1_700_000_000_999);
    expect(e).toMatchObject({ ts: 1_700_000_000, name: 'Get', method: 'POST', url: 'http://h/x?a=1', status: 201, timingMs: 15 });
    expect(e.sourcePath).toBe('/ws/get.yaml');
  });

  it('records the final URL, and no source path for an unsaved request', () => {
    const e = historyEntry({ ...noted, path: null }, spec, response({ finalUrl: 'http://h/final' }));
    expect(e.url).toBe('http://h/final');
    expect('sourcePath' in e).toBe(false);
  });
});

describe('script consent question', () => {
  it('speaks of one script or several', () => {
    const one = consentQuestion(1, 'Reason.');
    expect(one.title).toBe('Enable this script?');
    expect(one.message).toMatch(/^Reason\.\n\nThis script has not been enabled\./);
    expect(one.message).toContain('Review it in the Pre-/Post-script tabs');
    expect(one.message).toContain("cancel and delete it. Better safe than sorry.");
    const many = consentQuestion(3, 'Reason.');
    expect(many.title).toBe('Enable 3 scripts?');
    expect(many.message).toContain('These scripts have not been enabled.');
    expect(many.message).toContain("if you don't recognise or trust them, cancel and delete them.");
  });
});
