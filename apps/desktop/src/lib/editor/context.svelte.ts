// The active request's inheritance chain, variable scopes and variable display,
// and the registered host certificate that applies to its address, kept
// current for the views that show them.
import { withShownValues } from '$lib/defaults';
import { requestScope } from '$lib/send/flow';
import { bestRule, type HostRule } from '$lib/settings/hosts';
import { editor } from '$lib/stores/editor.svelte';
import { page } from '$lib/stores/page.svelte';
import type { HostCert } from '$lib/types';
import { variableDisplay } from './inherit';

class EditorContext {
  scope = $derived(requestScope());
  chain = $derived(this.scope.chain);
  vars = $derived(variableDisplay(this.scope.ws, this.scope.scopes));
  hostCert = $derived(
    bestRule(
      (page.hostCerts ?? []) as (HostCert & HostRule)[],
      withShownValues(editor.protocol === 'grpc' ? editor.grpc.target : editor.req.url, this.vars.values)
    )
  );
}

// Made in a component's script, so that its values live as long as the component.
export function editorContext(): EditorContext {
  return new EditorContext();
}
