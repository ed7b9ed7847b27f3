// What the page needs of the workspace session, its tabs and the request editor,
// in one place: the page's frame reads and calls only this. Until the session's
// stores are there it answers "no workspace, no tab".
export type Protocol = 'http' | 'ws' | 'sse' | 'grpc' | 'mcp';

export interface HostTab {
  id: string;
  type?: 'env' | 'folder';
  path?: string;
}

export interface HostWorkspace {
  root: string;
  name: string;
  nodes: unknown[];
}

export interface ItemAction {
  kind: string;
  [field: string]: unknown;
}

export interface PageHost {
  readonly workspace: HostWorkspace | null;
  readonly activeEnv: { id: string; name: string; color?: string | null } | null;
  readonly historyPaused: boolean;
  readonly tabs: HostTab[];
  readonly activeTab: HostTab | null;
  // The active request tab's protocol (meaningful only for a request tab).
  readonly protocol: Protocol;
  // The active tab has unsaved changes; how many tabs have.
  readonly activeUnsaved: boolean;
  readonly unsavedCount: number;
  // An HTTP request tab with an address; a send of the active tab in flight.
  readonly canSend: boolean;
  readonly sending: boolean;
  openWorkspace(path: string): Promise<void>;
  closeWorkspace(): void;
  newTab(protocol: Protocol): void;
  closeActiveTab(): void;
  openRequest(path: string): void;
  send(): void;
  save(): void;
  toggleFilter(): void;
  itemAction(action: ItemAction): void;
  toggleHistory(): void;
  clearHistory(): void;
  // The import wizard finished, with the workspace it opened or created, or none.
  importDone(workspace: unknown): Promise<void>;
  // The folder a cURL import lands in.
  curlTarget(): string;
}

export const host: PageHost = {
  get workspace() {
    return null;
  },
  get activeEnv() {
    return null;
  },
  get historyPaused() {
    return false;
  },
  get tabs() {
    return [];
  },
  get activeTab() {
    return null;
  },
  get protocol() {
    return 'http' as Protocol;
  },
  get activeUnsaved() {
    return false;
  },
  get unsavedCount() {
    return 0;
  },
  get canSend() {
    return false;
  },
  get sending() {
    return false;
  },
  openWorkspace: async () => {},
  closeWorkspace: () => {},
  newTab: () => {},
  closeActiveTab: () => {},
  openRequest: () => {},
  send: () => {},
  save: () => {},
  toggleFilter: () => {},
  itemAction: () => {},
  toggleHistory: () => {},
  clearHistory: () => {},
  importDone: async () => {},
  curlTarget: () => ''
};
