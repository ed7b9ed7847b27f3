import { describe, expect, test } from 'vitest';
import { authTypeOptions, expirySuffix, freshAuth, oauthConfig, redirectUri } from './auth';
import { lockTitle, secretView } from './secret';

describe('secret field states', () => {
  test.each([
    // value, secret, reference, toggleable, vaulted -> stored, masked, kept, warning, effective
    ['stored secret', { value: '', reference: 'r1', toggleable: true }, [true, true, true, false, true]],
    ['plain literal', { value: 'abc', toggleable: true }, [false, false, false, true, false]],
    ['locked literal', { value: 'abc', secret: true, toggleable: true }, [false, true, true, false, true]],
    ['variable, locked', { value: '{{ token }}', secret: true, toggleable: true }, [false, false, false, false, true]],
    ['flag off beats a reference', { value: '', secret: false, reference: 'r1', toggleable: true }, [true, false, false, false, false]],
    ['blank plain', { value: '  ', toggleable: true }, [false, false, false, false, false]],
    ['vaulted literal', { value: 'pw', vaulted: true }, [false, true, true, false, false]],
    ['vaulted variable', { value: '{{pw}}', vaulted: true }, [false, false, false, false, false]]
  ])('%s', (_, state, [stored, masked, kept, warning, effective]) => {
    const v = secretView(state);
    expect([v.stored, v.masked, v.keptInVault, v.cleartextWarning, v.effectiveSecret]).toEqual([stored, masked, kept, warning, effective]);
  });

  test('the lock titles', () => {
    expect(lockTitle(secretView({ value: '{{t}}', secret: true, toggleable: true }))).toMatch(/^Variable reference — /);
    expect(lockTitle(secretView({ value: 'x', secret: true, toggleable: true }))).toMatch(/^Secret — stored encrypted/);
    expect(lockTitle(secretView({ value: 'x', toggleable: true }))).toMatch(/^Plain value — /);
  });
});

describe('auth values', () => {
  test('inherit is offered where allowed or already chosen', () => {
    expect(authTypeOptions(false, 'none').map((t) => t.type)).toEqual(['none', 'bearer', 'basic', 'digest', 'sigv4', 'apiKey', 'oauth2']);
    expect(authTypeOptions(true, 'none')[0].label).toBe('Inherit from parent');
    expect(authTypeOptions(false, 'inherit')[0].type).toBe('inherit');
  });

  test.each([
    ['inherit', { type: 'inherit' }],
    ['bearer', { type: 'bearer', token: '' }],
    ['digest', { type: 'digest', username: '', password: '' }],
    ['sigv4', { type: 'sigv4', accessKey: '', secretKey: '', sessionToken: '', service: '', region: 'us-east-1' }],
    ['apiKey', { type: 'apiKey', key: '', value: '', location: 'header' }],
    ['oauth2', { type: 'oauth2', authUrl: '', tokenUrl: '', clientId: '', clientSecret: '', scope: '', accessToken: '', grant: 'clientCredentials', redirectPort: 8089, usePkce: true }],
    ['strange', { type: 'none' }]
  ])('fresh %s', (type, value) => {
    expect(freshAuth(type)).toEqual(value);
  });

  test('the OAuth configuration leaves out the token and the flags', () => {
    const auth = { ...freshAuth('oauth2'), tokenUrl: 'http://t', clientSecretRef: 'ref-1', tokenRef: 'tok', secret: true, accessToken: 'x' };
    expect(oauthConfig(auth)).toEqual({
      grant: 'clientCredentials', authUrl: '', tokenUrl: 'http://t', clientId: '', clientSecret: '', scope: '',
      redirectPort: 8089, usePkce: true, clientSecretRef: 'ref-1'
    });
    expect(oauthConfig(freshAuth('oauth2'))).not.toHaveProperty('clientSecretRef');
  });

  test.each([
    [{ expiresAt: 1100 }, ' (expires in 100s)'],
    [{ expiresAt: 1000.5 }, ' (expires in 1s)'],
    [{ expiresAt: 1000 }, ' (expired)'],
    [{ expiresAt: 900 }, ' (expired)'],
    [{}, '']
  ])('expiry %j', (extra, text) => {
    expect(expirySuffix({ tokenRef: 'r', hasAccessToken: true, hasRefreshToken: false, ...extra }, 1000)).toBe(text);
  });

  test('the redirect URI', () => {
    expect(redirectUri(8089)).toBe('http://localhost:8089/callback');
    expect(redirectUri(undefined)).toBe('http://localhost:/callback');
  });
});
