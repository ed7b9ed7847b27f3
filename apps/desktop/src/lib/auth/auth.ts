// The vocabulary of the auth editor: the types it offers, the fresh value of
// each, the OAuth configuration the core's token commands take, and the token
// line's texts.
export type AuthValue = { type: string; [field: string]: unknown };

export interface TokenState {
  tokenRef: string;
  hasAccessToken: boolean;
  hasRefreshToken: boolean;
  expiresAt?: number | null;
  tokenType?: string;
}

export const AUTH_TYPES: readonly { type: string; label: string }[] = [
  { type: 'inherit', label: 'Inherit from parent' },
  { type: 'none', label: 'No Auth' },
  { type: 'bearer', label: 'Bearer Token' },
  { type: 'basic', label: 'Basic Auth' },
  { type: 'digest', label: 'Digest Auth' },
  { type: 'sigv4', label: 'AWS Signature v4' },
  { type: 'apiKey', label: 'API Key' },
  { type: 'oauth2', label: 'OAuth 2.0' }
];

// The choices of the Type select: inherit only where the host allows it or the
// value already inherits.
export function authTypeOptions(allowInherit: boolean, current: string) {
  return AUTH_TYPES.filter((t) => t.type !== 'inherit' || allowInherit || current === 'inherit');
}

// A fresh value of a type; nothing of the old value is carried over.
export function freshAuth(type: string): AuthValue {
  switch (type) {
    case 'inherit':
      return { type };
    case 'bearer':
      return { type, token: '' };
    case 'basic':
    case 'digest':
      return { type, username: '', password: '' };
    case 'sigv4':
      return { type, accessKey: '', secretKey: '', sessionToken: '', service: '', region: 'us-east-1' };
    case 'apiKey':
      return { type, key: '', value: '', location: 'header' };
    case 'oauth2':
      return {
        type,
        authUrl: '',
        tokenUrl: '',
        clientId: '',
        clientSecret: '',
        scope: '',
        accessToken: '',
        grant: 'clientCredentials',
        redirectPort: 8089,
        usePkce: true
      };
    default:
      return { type: 'none' };
  }
}

// The `oauth2` value as the token commands take it: without type, access
// token, token reference and secret flag.
export function oauthConfig(auth: AuthValue): Record<string, unknown> {
  const config: Record<string, unknown> = {};
  for (const k of ['grant', 'authUrl', 'tokenUrl', 'clientId', 'clientSecret', 'scope', 'redirectPort', 'usePkce'])
    if (auth[k] !== undefined && auth[k] !== null) config[k] = auth[k];
  if (auth.clientSecretRef) config.clientSecretRef = auth.clientSecretRef;
  return config;
}

export function expirySuffix(state: TokenState | null, nowSeconds: number): string {
  if (state?.expiresAt === undefined || state?.expiresAt === null) return '';
  const left = Math.floor(state.expiresAt - nowSeconds + 0.5);
  return left > 0 ? ` (expires in ${left}s)` : ' (expired)';
}

export const redirectUri = (port: unknown) =>
  `http://localhost:${port === undefined || port === null ? '' : port}/callback`;

// The secret-capable field of each type: the value field and its reference.
export const SECRET_FIELDS: Record<string, [string, string]> = {
  bearer: ['token', 'tokenRef'],
  basic: ['password', 'passwordRef'],
  digest: ['password', 'passwordRef'],
  sigv4: ['secretKey', 'secretKeyRef'],
  apiKey: ['value', 'valueRef'],
  oauth2: ['clientSecret', 'clientSecretRef']
};
