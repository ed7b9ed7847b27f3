// The response pane's two actions: the body downloaded to a file, and the
// exchange saved as an example of the saved request.
import * as api from '$lib/api';
import { errorText } from '$lib/api';
import { clone, uuid } from '$lib/defaults';
import { editor } from '$lib/stores/editor.svelte';
import { ask, flash } from '$lib/stores/page.svelte';
import { reloadQuietly } from '$lib/stores/session.svelte';
import type { Example } from '$lib/types';
import { downloadName, exampleInitialName } from './view';

export async function downloadResponse(): Promise<void> {
  const r = editor.response;
  if (!r) return;
  try {
    const saved = await api.saveResponse(downloadName(editor.requestName, r.contentType), r.body, r.bodyBase64);
    if (saved === true) flash('Response downloaded');
  } catch (e) {
    flash(errorText(e), 'error');
  }
}

export const canSaveExample = (): boolean => !!editor.activePath && !!editor.sentSpec && !!editor.response;

export function saveExample(): void {
  if (!canSaveExample()) return;
  const path = editor.activePath!;
  const response = clone(editor.response!);
  const spec = clone(editor.sentSpec!);
  ask({
    title: 'Save example',
    message: 'Saved to the workspace next to the request. Secrets are redacted.',
    initial: exampleInitialName(response),
    placeholder: 'Example name',
    confirmLabel: 'Save',
    run: async (name) => {
      const example: Example = {
        id: uuid(),
        name: name.trim() === '' ? String(response.status) : name,
        ts: Math.floor(Date.now() / 1000),
        status: response.status,
        spec,
        response
      };
      await api.saveExample(path, example);
      await reloadQuietly();
      flash('Example saved');
    }
  });
}
