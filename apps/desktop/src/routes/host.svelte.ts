// What the page's frame needs of the workspace session, its tabs, the sidebar
// and the request editor, read and called in one place.
import {
  activeEnvironment,
  boot,
  clearHistory,
  closeWorkspace,
  curlImportTarget,
  itemAction,
  openLaunchPath,
  openWorkspace,
  saveEditorRequest,
  session,
  toggleRecording,
  type ItemAction
} from '$lib/stores/session.svelte';
import { activeTab, closeTab, hasUnsaved, isRequestTab, newTab, openRequest, tabs, unsavedCount } from '$lib/stores/tabs.svelte';
import { editor } from '$lib/stores/editor.svelte';
import { toggleFilter } from '$lib/sidebar/sidebar.svelte';
import { focusAddress } from '$lib/stores/page.svelte';
import { send, sending } from '$lib/send/flow';
import type { Protocol } from '$lib/types';

export const host = {
  get workspace() {
    return session.workspace;
  },
  get activeEnv() {
    return activeEnvironment();
  },
  get restoring() {
    return session.restoring;
  },
  get historyPaused() {
    return session.historyPaused;
  },
  get tabs() {
    return tabs.list;
  },
  get activeTab() {
    return activeTab() ?? null;
  },
  // The active request tab's protocol.
  get protocol(): Protocol {
    return editor.protocol;
  },
  get activeUnsaved() {
    const t = activeTab();
    return !!t && hasUnsaved(t);
  },
  get unsavedCount() {
    return unsavedCount();
  },
  // An HTTP request tab whose address is not blank.
  get canSend() {
    return isRequestTab(activeTab()) && editor.protocol === 'http' && editor.req.url.trim() !== '';
  },
  get sending() {
    return sending();
  },
  boot: () => boot(),
  openLaunchPath: () => openLaunchPath(),
  openWorkspace: (path: string) => openWorkspace(path),
  closeWorkspace: () => void closeWorkspace(),
  newTab: (protocol: Protocol) => void newTab(protocol),
  // Asks first when the active tab has unsaved changes; nothing without a tab.
  closeActiveTab: () => {
    if (tabs.activeId) closeTab(tabs.activeId);
  },
  openRequest: (path: string) => void openRequest(path),
  send: () => void send(),
  // A request tab's save, or the save of an environment or folder tab's editor.
  save: () => {
    const t = activeTab();
    if (!t) return;
    if (isRequestTab(t)) void saveEditorRequest();
    else void tabs.handles.get(t.id)?.save();
  },
  focusAddress,
  toggleFilter: () => toggleFilter(),
  itemAction: (action: ItemAction) => void itemAction(action),
  toggleHistory: () => toggleRecording(),
  clearHistory: () => clearHistory(),
  curlTarget: () => curlImportTarget()
};
