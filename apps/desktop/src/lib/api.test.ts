import { afterEach, describe, expect, it } from 'vitest';
import * as api from './api';
import { useTransport, type Transport } from './transport';

class Recorder implements Transport {
  readonly kind = 'window' as const;
  calls: { name: string; args: unknown }[] = [];
  constructor(private answer: (name: string, args: any) => unknown = () => null) {}
  async invoke(name: string, args: unknown = {}) {
    this.calls.push({ name, args });
    const a = this.answer(name, args);
    if (a instanceof Error) throw a;
    return a;
  }
  async listen() {
    return () => {};
  }
}

afterEach(() => useTransport(null));

function record(answer?: (name: string, args: any) => unknown) {
  const r = new Recorder(answer);
  useTransport(r);
  return r;
}

describe('command client', () => {
  it('sends the defaults the operations supply', async () => {
    const r = record();
    await api.createWorkspace('/w', 'W');
    await api.createRequest('/w', 'r');
    await api.mcpConnectInfo();
    await api.mcpAddToHost('Cursor', true);
    await api.oauthGetToken({});
    await api.termsAccepted();
    expect(r.calls).toEqual([
      { name: 'create_workspace', args: { root: '/w', name: 'W', seedSample: true } },
      { name: 'create_request', args: { dir: '/w', name: 'r', protocol: 'http' } },
      { name: 'mcp_connect_info', args: { root: null, allowWrite: false } },
      { name: 'mcp_add_to_host', args: { host: 'Cursor', pinned: true, root: null, allowWrite: false } },
      { name: 'oauth_get_token', args: { config: {}, tokenRef: null, vars: {} } },
      { name: 'terms_accepted', args: {} }
    ]);
  });

  it('substitutes texts and rows with one call, and none for an empty list', async () => {
    const r = record((_n, a) => a.texts.map((t: string) => t.toUpperCase()));
    expect(await api.substituteTexts([], {})).toEqual([]);
    expect(r.calls).toHaveLength(0);
    const rows = [
      { key: 'a', value: 'b', enabled: true },
      { key: 'c', value: 'd', enabled: false },
      { key: 'e', value: 'f', enabled: true }
    ];
    expect(await api.substituteRows(rows, { x: '1' })).toEqual([
      { key: 'A', value: 'B', enabled: true },
      { key: 'C', value: 'D', enabled: false },
      { key: 'E', value: 'F', enabled: true }
    ]);
    expect(r.calls).toEqual([{ name: 'substitute_vars', args: { texts: ['a', 'b', 'c', 'd', 'e', 'f'], vars: { x: '1' } } }]);
    record(() => []);
    expect(await api.substituteText('kept', {})).toBe('kept');
  });

  it('turns any failure into a text', () => {
    expect(api.errorText('plain')).toBe('plain');
    expect(api.errorText(new Error('boom'))).toBe('boom');
    expect(api.errorText(42)).toBe('42');
    expect(api.errorText(null)).toBe('null');
    expect(api.errorText(Object.create(null))).toBe('[object Object]');
  });

  it('file pickers pass a filter only for extensions and count anything but a path as cancelled', async () => {
    const r = record((name) => (name === 'plugin:dialog|open' ? 17 : null));
    expect(await api.pickFile()).toBeNull();
    expect(await api.pickFiles(['json', 'yaml'], 'Specs')).toBeNull();
    expect(r.calls[0].args).toEqual({ options: { multiple: false, filters: undefined } });
    expect(r.calls[1].args).toEqual({ options: { multiple: true, filters: [{ name: 'Specs', extensions: ['json', 'yaml'] }] } });
  });

  it('reports update progress from the updater notifications, total unknown included', async () => {
    let notify: (p: unknown) => void = () => {};
    const t: Transport = {
      kind: 'window',
      invoke: async (name) => {
        if (name === 'plugin:updater|download_and_install') {
          notify({ event: 'Started', contentLength: null });
          notify({ event: 'Progress', chunkLength: 10 });
          notify({ event: 'Progress', chunkLength: 5 });
          notify({ event: 'Finished' });
        }
        return null;
      },
      listen: async (_n, h) => {
        notify = h;
        return () => {};
      }
    };
    useTransport(t);
    const seen: [number, number | null][] = [];
    await api.installUpdate({ version: '1.1.0', currentVersion: '1.0.2', date: null, body: null }, (d, total) => seen.push([d, total]));
    expect(seen).toEqual([
      [0, null],
      [10, null],
      [15, null],
      [15, null]
    ]);
  });
});
