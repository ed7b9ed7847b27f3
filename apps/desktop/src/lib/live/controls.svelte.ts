// What the request bar needs of the live panel on screen: its operations while
// it is mounted. A panel registers itself on mount and withdraws on destroy;
// the request bar calls `liveControls.ws?.connect()` and so on.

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

class LiveControls {
  ws = $state<StreamControls | null>(null);
  sse = $state<StreamControls | null>(null);
  grpc = $state<GrpcControls | null>(null);
  mcp = $state<McpControls | null>(null);
}

export const liveControls = new LiveControls();
