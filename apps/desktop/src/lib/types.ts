// The core's records as the interface receives and sends them (JSON, camelCase
// keys). Shapes follow the core's record descriptions; optional overrides are
// null or absent when unset.

export type Protocol = 'http' | 'ws' | 'sse' | 'grpc' | 'mcp';

export interface KeyValue {
  key: string;
  value: string;
  enabled: boolean;
}

export type MultipartField =
  | { kind: 'text'; key: string; value: string }
  | { kind: 'file'; key: string; path: string; contentType?: string };

export type RequestBody =
  | { kind: 'none' }
  | { kind: 'raw'; content: string; contentType?: string }
  | { kind: 'formUrlencoded'; fields: KeyValue[] }
  | { kind: 'multipart'; fields: MultipartField[] }
  | { kind: 'file'; path: string; contentType?: string }
  | { kind: 'graphql'; query: string; variables: string };

export type BodyKind = RequestBody['kind'];

export interface Variable {
  key: string;
  value: string;
  enabled: boolean;
  secret: boolean;
  script: boolean;
  reference: string;
}

export interface Environment {
  id: string;
  name: string;
  color: string;
  variables: Variable[];
}

export interface TlsConfig {
  caCertPath: string;
  clientCertPath: string;
  clientKeyPath: string;
  clientKeyPem?: string;
  clientKeyPemRef?: string;
  clientCertPassword: string;
  clientCertPasswordRef?: string;
  insecureSkipVerify: boolean;
}

export type ApiKeyLocation = 'header' | 'query';
export type OAuth2Grant = 'clientCredentials' | 'authorizationCode';

export interface BearerAuth {
  type: 'bearer';
  token: string;
  tokenRef?: string;
  secret?: boolean;
}
export interface BasicAuth {
  type: 'basic' | 'digest';
  username: string;
  password: string;
  passwordRef?: string;
  secret?: boolean;
}
export interface SigV4Auth {
  type: 'sigv4';
  accessKey: string;
  secretKey: string;
  secretKeyRef?: string;
  secret?: boolean;
  sessionToken: string;
  region: string;
  service: string;
}
export interface ApiKeyAuth {
  type: 'apiKey';
  key: string;
  value: string;
  valueRef?: string;
  secret?: boolean;
  location: ApiKeyLocation;
}
export interface OAuth2Auth {
  type: 'oauth2';
  grant: OAuth2Grant;
  authUrl: string;
  tokenUrl: string;
  clientId: string;
  clientSecret: string;
  clientSecretRef?: string;
  secret?: boolean;
  scope: string;
  redirectPort: number;
  usePkce: boolean;
  accessToken: string;
  tokenRef?: string;
}

export type AuthConfig =
  | { type: 'none' }
  | { type: 'inherit' }
  | BearerAuth
  | BasicAuth
  | SigV4Auth
  | ApiKeyAuth
  | OAuth2Auth;

export type AuthType = AuthConfig['type'];

export interface OAuth2Config {
  grant: OAuth2Grant;
  authUrl: string;
  tokenUrl: string;
  clientId: string;
  clientSecret: string;
  clientSecretRef: string;
  scope: string;
  redirectPort: number;
  usePkce: boolean;
}

export interface GrpcConfig {
  target: string;
  source: 'reflection' | 'proto' | string;
  protoFiles: string[];
  service: string;
  method: string;
  message: string;
  metadata: KeyValue[];
  tls: TlsConfig;
}

export interface McpConfig {
  transport: 'stdio' | 'http' | string;
  command: string;
  args: string[];
  env: KeyValue[];
  tool: string;
  arguments: string;
}

export type McpTransport =
  | { transport: 'stdio'; command: string; args: string[]; env: KeyValue[] }
  | { transport: 'http'; url: string; headers: KeyValue[]; tls: TlsConfig };

// One request file as the user edits it.
export interface StoredRequest {
  id: string;
  name: string;
  protocol?: Protocol | string;
  method: string;
  url: string;
  headers: KeyValue[];
  query: KeyValue[];
  body: RequestBody;
  variables: Variable[];
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
  timeoutMs?: number | null;
  auth: AuthConfig;
  tls: TlsConfig;
  preScript: string;
  postScript: string;
  grpc?: GrpcConfig | null;
  mcp?: McpConfig | null;
}

export interface FolderSettings {
  variables: Variable[];
  auth: AuthConfig;
  headers: KeyValue[];
  preScript: string;
  postScript: string;
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export interface TreeRequestNode {
  type: 'request';
  id: string;
  name: string;
  protocol: Protocol | string;
  method: string;
  path: string;
  hasExamples: boolean;
}

export interface TreeFolderNode extends FolderSettings {
  type: 'folder';
  name: string;
  path: string;
  nodes: TreeNode[];
}

export type TreeNode = TreeRequestNode | TreeFolderNode;

export interface MissingSecret {
  reference: string;
  label: string;
}

export interface LoadedWorkspace {
  root: string;
  name: string;
  globals: Variable[];
  nodes: TreeNode[];
  environments: Environment[];
  environmentPaths: string[];
  rootSettings: FolderSettings | null;
  missingSecrets: MissingSecret[] | null;
}

export interface SavedEnvironment {
  path: string;
  environment: Environment;
}

// The request fully resolved, as the engine sends it.
export interface HttpRequestSpec {
  method: string;
  url: string;
  headers: KeyValue[];
  query: KeyValue[];
  body: RequestBody;
  followRedirects: boolean;
  maxRedirects: number;
  timeoutMs: number;
  vars: Record<string, string>;
  secretVars?: string[];
  auth: AuthConfig;
  tls: TlsConfig;
  preScript: string;
  postScript: string;
}

export interface RedirectHop {
  url: string;
  status: number;
  location: string;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error: string | null;
}

export interface SentRequest {
  method: string;
  url: string;
  headers: KeyValue[];
  body: string;
}

export interface HttpResponseData {
  status: number;
  statusText: string;
  headers: KeyValue[];
  body: string;
  bodyBase64: string | null;
  contentType: string | null;
  sizeBytes: number;
  timingMs: number;
  finalUrl: string;
  redirects?: RedirectHop[];
  httpVersion: string;
  logs: string[];
  tests: TestResult[];
  envChanges: Record<string, string>;
  scriptError: string | null;
  sentRequest?: SentRequest;
}

export interface HistoryEntry {
  ts: number;
  name: string;
  method: string;
  url: string;
  status: number;
  timingMs: number;
  spec: HttpRequestSpec;
  response?: HttpResponseData | null;
  sourcePath?: string | null;
}

export interface Example {
  id: string;
  name: string;
  ts: number;
  status: number;
  spec: HttpRequestSpec;
  response?: HttpResponseData | null;
}

export interface ExampleMeta {
  id: string;
  name: string;
  status: number;
}

export interface HostCert {
  id: string;
  host: string;
  enabled: boolean;
  tls: TlsConfig;
}

export interface HostCerts {
  entries: HostCert[];
}

export interface AppPrefs {
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export interface StoredToken {
  accessToken: string;
  refreshToken?: string | null;
  expiresAt?: number | null;
  tokenType: string;
}

// A workspace the user opened, newest first in the recents.
export interface RecentWorkspace {
  root: string;
  name: string;
  openedAt: number;
}
