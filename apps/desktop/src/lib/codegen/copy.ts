// The end of the copy flow: the core's rendering of the request written for one
// target and put on the clipboard. The send flow asks for script consent and
// builds the spec first.
import { copyText, errorText, renderRequest } from '$lib/api';
import { flash } from '$lib/stores/page.svelte';
import { renderAsCode, type RenderedRequest } from './snippets';

// Renders `spec` through the core, copies the text for `targetId` and tells the
// user; a failure is an error notice and leaves the clipboard as it was.
export async function copyAsCode(targetId: string, spec: unknown): Promise<void> {
  try {
    const rendered = (await renderRequest(spec)) as RenderedRequest;
    const text = renderAsCode(targetId, rendered);
    if (text === undefined) throw new Error(`unknown copy target ${targetId}`);
    await copyText(text);
    flash('Copied as ' + targetId);
  } catch (failure) {
    flash(errorText(failure), 'error');
  }
}
