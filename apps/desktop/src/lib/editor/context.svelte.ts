// The active request's inheritance chain, variable scopes and variable display,
// kept current for the views that show them.
import { requestScope } from '$lib/send/flow';
import { variableDisplay } from './inherit';

class EditorContext {
  scope = $derived(requestScope());
  chain = $derived(this.scope.chain);
  vars = $derived(variableDisplay(this.scope.ws, this.scope.scopes));
}

// Made in a component's script, so that its values live as long as the component.
export function editorContext(): EditorContext {
  return new EditorContext();
}
