import { describe, expect, it } from 'vitest';
import { newFolderSettings } from '$lib/defaults';
import type { FolderSettings, LoadedWorkspace, TreeNode, Variable } from '$lib/types';
import { addressPlaceholder, statusTone } from './bar';
import {
  effectiveAuth,
  effectiveScript,
  effectiveSettings,
  inheritanceChain,
  inheritedHeaders,
  valueScripts,
  variableDisplay,
  variableScopes
} from './inherit';
import { phraseMatches } from './secrets';
import { authRows, bodyIsOwn, gqlVariablesInvalid, joinArgs, marker, rawLanguage, splitArgs } from './sections';

const v = (key: string, value: string, extra: Partial<Variable> = {}): Variable => ({
  key,
  value,
  enabled: true,
  secret: false,
  script: false,
  reference: '',
  ...extra
});

function folder(name: string, path: string, settings: Partial<FolderSettings>, nodes: TreeNode[] = []): TreeNode {
  return { type: 'folder', name, path, nodes, ...newFolderSettings(), ...settings };
}

function workspace(nodes: TreeNode[], rootSettings: Partial<FolderSettings> | null = null): LoadedWorkspace {
  return {
    root: '/ws',
    name: 'ws',
    globals: [v('g', 'global'), v('shared', 'from globals')],
    nodes,
    environments: [],
    environmentPaths: [],
    rootSettings: rootSettings ? { ...newFolderSettings(), ...rootSettings } : null,
    missingSecrets: null
  };
}

const tree = [
  folder('api', '/ws/api', { headers: [{ key: 'X-Trace', value: 'outer', enabled: true }], timeoutMs: 5000 }, [
    folder(
      'users',
      '/ws/api/users',
      {
        headers: [
          { key: 'x-trace', value: 'inner', enabled: true },
          { key: 'X-Off', value: 'no', enabled: false },
          { key: 'Accept', value: 'application/json', enabled: true }
        ],
        auth: { type: 'bearer', token: '{{token}}' },
        preScript: 'inner()',
        variables: [v('shared', 'from folder')]
      }
    )
  ]),
  folder('apiary', '/ws/apiary', { headers: [{ key: 'X-Wrong', value: '1', enabled: true }] })
];

describe('inheritance chain', () => {
  const ws = workspace(tree, { preScript: 'root()', followRedirects: false });
  const chain = inheritanceChain(ws, '/ws/api/users/get.yaml');

  it('runs from the workspace through the folders above the request, outermost first', () => {
    expect(chain.map((e) => e.source)).toEqual(['Workspace', 'api', 'users']);
    expect(inheritanceChain(null, '/ws/api/x.yaml')).toEqual([]);
  });

  it('lets the innermost level win for settings, the request over all', () => {
    const prefs = { timeoutMs: 1000, followRedirects: null, maxRedirects: null };
    const s = effectiveSettings({}, prefs, chain);
    expect(s.timeoutMs).toEqual({ value: 5000, source: 'api' });
    expect(s.followRedirects).toEqual({ value: false, source: 'Workspace' });
    expect(s.maxRedirects).toEqual({ value: 10, source: 'Default' });
    expect(effectiveSettings({ timeoutMs: 7 }, prefs, []).timeoutMs.value).toBe(7);
    expect(effectiveSettings({}, prefs, []).timeoutMs).toEqual({ value: 1000, source: 'Settings' });
    expect(effectiveSettings({}, null, []).timeoutMs).toEqual({ value: 30000, source: 'Default' });
  });

  it('inherits headers the request does not set itself, later levels replacing earlier ones in place', () => {
    expect(inheritedHeaders(chain, [{ key: '', value: '', enabled: true }])).toEqual([
      { key: 'x-trace', value: 'inner', enabled: true, source: 'users' },
      { key: 'Accept', value: 'application/json', enabled: true, source: 'users' }
    ]);
    expect(inheritedHeaders(chain, [{ key: 'X-TRACE', value: 'mine', enabled: false }]).map((h) => h.key)).toEqual([
      'Accept'
    ]);
  });

  it('resolves inherit to the innermost authentication, and none without one', () => {
    expect(effectiveAuth({ type: 'inherit' }, chain)).toEqual({ auth: { type: 'bearer', token: '{{token}}' }, source: 'users' });
    expect(effectiveAuth({ type: 'inherit' }, []).auth).toEqual({ type: 'none' });
    expect(effectiveAuth({ type: 'none' }, chain).source).toBeNull();
  });

  it('joins the scripts of the chain and the request, dropping blank ones', () => {
    expect(effectiveScript(chain, 'preScript', 'mine()')).toBe('root()\ninner()\nmine()');
    expect(effectiveScript(chain, 'postScript', '  ')).toBe('');
  });

  it('shows variables with later scopes winning, secrets masked and value scripts marked', () => {
    const env = { id: 'e', name: 'dev', color: '', variables: [v('token', 's3cret', { secret: true }), v('ts', 'Date.now()', { script: true })] };
    const scopes = variableScopes(ws, chain, env, [v('off', 'x', { enabled: false })]);
    const d = variableDisplay(ws, scopes);
    expect([...d.known].sort()).toEqual(['g', 'shared', 'token', 'ts', 'workspaceDir']);
    expect(d.values).toMatchObject({
      workspaceDir: '/ws',
      shared: 'from folder',
      token: '•••••• (secret)',
      ts: 'ƒx Date.now()'
    });
    expect(valueScripts(scopes)).toEqual(['Date.now()']);
    expect(variableDisplay(null, []).known.size).toBe(0);
  });
});

describe('sections', () => {
  it.each([
    ['application/vnd.api+json', 'json'],
    ['application/xhtml+xml', 'xml'],
    ['TEXT/HTML', 'html'],
    ['application/javascript', 'javascript'],
    ['text/plain', 'text']
  ])('a raw body of %s edits as %s', (ct, lang) => expect(rawLanguage(ct)).toBe(lang));

  it('flags GraphQL variables that do not parse, unless they hold a reference or are blank', () => {
    expect(gqlVariablesInvalid('{"a":')).toBe(true);
    expect(gqlVariablesInvalid('{"id": {{id}}}')).toBe(false);
    expect(gqlVariablesInvalid('  ')).toBe(false);
    expect(gqlVariablesInvalid('{"a":1}')).toBe(false);
  });

  it('marks a section own, inherited with its distinct sources, or nothing', () => {
    expect(marker(true, ['a'], 'Headers')).toEqual({ kind: 'own' });
    expect(marker(false, ['a', 'b', 'a', null], 'Headers')).toEqual({ kind: 'inherited', title: 'Headers inherited from a, b' });
    expect(marker(false, [], 'Params')).toEqual({ kind: 'none' });
  });

  it('counts a body as own only for the selected kind', () => {
    const b = {
      bodyKind: 'raw',
      rawContent: ' ',
      formFields: [{ key: 'a', value: '', enabled: true }],
      multipartFields: [],
      binaryPath: '/x',
      gqlQuery: ''
    };
    expect(bodyIsOwn(b)).toBe(false);
    expect(bodyIsOwn({ ...b, bodyKind: 'file' })).toBe(true);
    expect(bodyIsOwn({ ...b, bodyKind: 'formUrlencoded' })).toBe(true);
    expect(bodyIsOwn({ ...b, bodyKind: 'none' })).toBe(false);
  });

  it('shows an inherited token as its reference or as dots', () => {
    expect(authRows({ type: 'bearer', token: '{{token}}' })).toEqual([
      ['Type', 'Bearer Token'],
      ['Token', '{{token}}']
    ]);
    expect(authRows({ type: 'bearer', token: 'literal' })[1][1]).toBe('••••••');
    expect(authRows({ type: 'bearer', token: '', tokenRef: 'vault:1' })[1][1]).toBe('••••••');
    expect(authRows({ type: 'basic', username: '', password: '' })).toEqual([
      ['Type', 'Basic Auth'],
      ['Username', '—'],
      ['Password', '—']
    ]);
    const oauth = authRows({
      type: 'oauth2',
      grant: 'clientCredentials',
      authUrl: 'a',
      tokenUrl: 't',
      clientId: 'c',
      clientSecret: '',
      scope: '',
      redirectPort: 0,
      usePkce: false,
      accessToken: '',
      tokenRef: 'ref'
    });
    expect(oauth.map((r) => r[0])).toEqual(['Type', 'Grant', 'Token URL', 'Client ID', 'Client Secret', 'Token']);
    expect(oauth.at(-1)).toEqual(['Token', 'acquired']);
    expect(authRows({ type: 'none' })).toEqual([['Type', 'No Auth']]);
  });

  it('splits MCP arguments at white space, quotes grouping, and writes them back', () => {
    expect(splitArgs(`-y  "@scope/pkg name" '' x'y z'w`)).toEqual(['-y', '@scope/pkg name', '', 'xy zw']);
    expect(joinArgs(['-y', 'a b', '', 'q"t'])).toBe('-y "a b" "" "q\\"t"');
    expect(splitArgs(joinArgs(['-y', 'a b', '']))).toEqual(['-y', 'a b', '']);
  });
});

describe('request bar', () => {
  it('names the address of each protocol', () => {
    expect(addressPlaceholder('grpc', 'stdio')).toBe('host:port (or http(s)://host:port) — use {{baseUrl}} for variables');
    expect(addressPlaceholder('mcp', 'stdio')).toBe(
      'command to spawn the MCP server, e.g. npx — arguments in the Transport tab'
    );
    expect(addressPlaceholder('ws', 'stdio')).toMatch(/^wss:\/\/.* — use \{\{baseUrl\}\} for variables$/);
    expect(addressPlaceholder('http', 'stdio')).toMatch(/^https:\/\//);
  });

  it.each([
    ['open', 'ok'],
    ['error', 'bad'],
    ['connecting', 'busy'],
    ['idle', '']
  ])('status %s has the tone %s', (s, tone) => expect(statusTone(s)).toBe(tone));

  it('takes the secrets phrase in any case with blanks around it', () => {
    expect(phraseMatches('  I UNDERSTAND THE RISKS ')).toBe(true);
    expect(phraseMatches('I understand')).toBe(false);
  });
});
