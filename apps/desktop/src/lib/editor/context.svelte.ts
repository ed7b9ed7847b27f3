// The active request's inheritance chain, variable scopes and variable display,
// and the registered host certificate that applies to its address, kept
// current for the views that show them.
import { templates } from '$lib/defaults';
import { requestScope } from '$lib/send/flow';
import { bestRule, type HostRule } from '$lib/settings/hosts';
import { editor } from '$lib/stores/editor.svelte';
import { page } from '$lib/stores/page.svelte';
import type { HostCert } from '$lib/types';
import { variableDisplay } from './inherit';

// Each {{name}} replaced by its shown value; a name without one stays as written.
export function withShownValues(text: string, values: Record<string, string>): string {
  let out = '';
  let at = 0;
  for (const t of templates(text)) {
    out += text.slice(at, t.start) + (Object.hasOwn(values, t.name) ? values[t.name] : text.slice(t.start, t.end));
    at = t.end;
  }
  return out + text.slice(at);
}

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
