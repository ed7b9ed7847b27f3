// What the request bar needs of the live panel on screen: its operations while
// it is mounted, and the resolvers the send flow hands to the panels. A panel
// registers itself on mount and withdraws on destroy; the request bar calls
// `liveControls.ws?.connect()` and so on.
import type { GrpcResolved, McpResolved, WsTarget } from './sessions.svelte';

export interface StreamControls {
  connect(): Promise<void>;
  disconnect(): void;
}
export interface GrpcControls {
  reflect(): Promise<void>;
  loadProtos(): Promise<void>;
  disconnect(): void;
}
export interface McpControls {
  connect(): Promise<void>;
  callTool(): Promise<void>;
  disconnect(): void;
}

// The resolvers of Part "send flow": each asks consent for value scripts and
// resolves the active tab's request for its panel.
export interface LiveResolvers {
  ws?: () => Promise<WsTarget>;
  wsMessage?: (text: string) => Promise<string>;
  sse?: () => Promise<Record<string, unknown>>;
  grpc?: () => Promise<GrpcResolved>;
  mcp?: () => Promise<McpResolved>;
}

class LiveControls {
  ws = $state<StreamControls | null>(null);
  sse = $state<StreamControls | null>(null);
  grpc = $state<GrpcControls | null>(null);
  mcp = $state<McpControls | null>(null);
  resolvers = $state<LiveResolvers>({});
}

export const liveControls = new LiveControls();
