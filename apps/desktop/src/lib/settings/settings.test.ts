import { describe, expect, test } from 'vitest';
import { bestRule, checkPattern, parsePattern, ruleScore, urlTarget } from './hosts';
import { markerFor, maskedDisplay, sourceList, tlsIsEmpty, tlsSummaryRows, typedCount, isPkcs12 } from './inherit';

const rule = (host: string, enabled = true) => ({ host, enabled });

describe('host patterns', () => {
  test.each([
    ['API.shop.test', { kind: 'exact', name: 'api.shop.test', port: undefined }],
    ['*.shop.test:8443', { kind: 'suffix', name: '.shop.test', port: 8443 }],
    ['[::1]:8443', { kind: 'exact', name: '::1', port: 8443 }],
    ['[::1]', { kind: 'exact', name: '::1', port: undefined }],
    ['host:0', { kind: 'exact', name: 'host', port: 0 }],
    ['host:65536', null],
    ['host:', null],
    ['api.*.test', null],
    ['*.', null],
    ['  ', null],
    ['[]:80', null]
  ])('%j', (text, pattern) => {
    expect(parsePattern(text)).toEqual(pattern);
  });

  test.each([
    ['', 'Enter a host, e.g. api.example.com'],
    ['https://api.test', 'Host only — drop the scheme'],
    ['api.test/v1', 'Host only — drop the path'],
    [' * ', 'A blanket * would apply this certificate to every server'],
    ['*.', 'A blanket * would apply this certificate to every server'],
    ['api.*.test', 'Not a valid host or *.suffix pattern'],
    ['api.test:70000', 'Not a valid host or *.suffix pattern'],
    ['[::1]:8443', '']
  ])('check %j', (text, message) => {
    expect(checkPattern(text)).toBe(message);
  });

  test.each([
    ['https://api.shop.test/v1', { host: 'api.shop.test', port: 443 }],
    ['ws://h', { host: 'h', port: 80 }],
    ['localhost:50051', { host: 'localhost', port: 50051 }],
    ['http://[::1]:9/x', { host: '::1', port: 9 }],
    ['ftp://files.test', { host: 'files.test', port: undefined }],
    ['', null]
  ])('target of %j', (text, target) => {
    expect(urlTarget(text)).toEqual(target);
  });

  test('scores and the best rule', () => {
    const t = urlTarget('https://api.shop.test:8443/v1')!;
    expect(ruleScore(rule('api.shop.test:8443'), t)).toBe(4);
    expect(ruleScore(rule('api.shop.test:8443'), urlTarget('https://api.shop.test/v1')!)).toBeNull();
    const rules = [rule('*.shop.test'), rule('api.shop.test'), rule('api.shop.test:443')];
    expect(bestRule(rules, 'https://api.shop.test')).toBe(rules[2]);
    const tie = [rule('*.shop.test'), rule('*.SHOP.test ')];
    expect(bestRule(tie, 'https://api.shop.test')).toBe(tie[1]);
    expect(bestRule([rule('*.shop.test')], 'https://shop.test')).toBeNull();
    expect(bestRule([rule('api.shop.test', false)], 'https://api.shop.test')).toBeNull();
  });

  test('a full tie keeps the first rule', () => {
    const rules = [rule('a.test'), rule('a.test')];
    expect(bestRule(rules, 'http://a.test')).toBe(rules[0]);
  });
});

describe('inherited displays', () => {
  test('markers', () => {
    expect(markerFor(true, 'x', 'Auth')).toEqual({ kind: 'own' });
    expect(markerFor(false, 'Workspace', 'Auth')).toEqual({ kind: 'inherited', title: 'Auth inherited from Workspace' });
    expect(markerFor(false, null, 'Auth')).toEqual({ kind: 'none' });
  });
  test('source lists', () => {
    expect(sourceList(['api', '', 'Workspace', 'api', null])).toBe('api, Workspace');
    expect(sourceList([])).toBeNull();
  });
  test.each([
    ['{{pw}}', '', '{{pw}}'],
    ['', 'ref', '••••••'],
    ['x', '', '••••••'],
    ['', '', '—']
  ])('masked %j %j', (value, ref, shown) => {
    expect(maskedDisplay(value, ref)).toBe(shown);
  });
  test('TLS summary rows and emptiness', () => {
    expect(tlsSummaryRows({ clientCertPassword: 'pw' })).toEqual([{ label: 'Key password', value: '••••••' }]);
    expect(tlsIsEmpty({ clientCertPassword: 'pw', clientCertPasswordRef: 'r' })).toBe(true);
    expect(
      tlsSummaryRows({ caCertPath: 'ca.pem', clientCertPath: 'c.crt', clientKeyPath: 'k.key', clientKeyPemRef: 'r', insecureSkipVerify: true })
    ).toEqual([
      { label: 'CA bundle', value: 'ca.pem' },
      { label: 'Client cert', value: 'c.crt' },
      { label: 'Client key', value: '••••••' },
      { label: 'Verification', value: 'disabled (insecure)' }
    ]);
    expect(tlsSummaryRows({ clientKeyPath: 'k.key' })).toEqual([{ label: 'Client key', value: 'k.key' }]);
    expect(tlsIsEmpty({ insecureSkipVerify: true })).toBe(false);
  });
  test('typed counts and bundles', () => {
    expect([typedCount('1500'), typedCount(''), typedCount('-5'), typedCount('x'), typedCount('0')]).toEqual([1500, null, null, null, 0]);
    expect([isPkcs12('id.PFX'), isPkcs12('id.p12'), isPkcs12('id.pem')]).toEqual([true, true, false]);
  });
});
