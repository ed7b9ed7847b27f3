// The icons of completion options, from the interface's icon set (the editor's
// own are font glyphs, among them an emoji that many machines lack).
import { mount, type Component } from 'svelte';
import type { Completion } from '@codemirror/autocomplete';
import BracketsCurlyIcon from 'phosphor-svelte/lib/BracketsCurlyIcon';
import CubeIcon from 'phosphor-svelte/lib/CubeIcon';
import FunctionIcon from 'phosphor-svelte/lib/FunctionIcon';
import KeyIcon from 'phosphor-svelte/lib/KeyIcon';
import ListBulletsIcon from 'phosphor-svelte/lib/ListBulletsIcon';
import LockIcon from 'phosphor-svelte/lib/LockIcon';
import PackageIcon from 'phosphor-svelte/lib/PackageIcon';
import ShapesIcon from 'phosphor-svelte/lib/ShapesIcon';
import TagIcon from 'phosphor-svelte/lib/TagIcon';
import TextboxIcon from 'phosphor-svelte/lib/TextboxIcon';
import TextTIcon from 'phosphor-svelte/lib/TextTIcon';

const ICONS: Record<string, Component<Record<string, unknown>>> = {
  function: FunctionIcon,
  method: FunctionIcon,
  class: CubeIcon,
  interface: ShapesIcon,
  variable: TextboxIcon,
  constant: LockIcon,
  type: TagIcon,
  enum: ListBulletsIcon,
  property: BracketsCurlyIcon,
  keyword: KeyIcon,
  namespace: PackageIcon,
  text: TextTIcon
};

// One drawing per kind, copied into each option.
const drawn = new Map<string, Element>();

export function completionIcon(completion: Completion): Node {
  const holder = document.createElement('span');
  holder.className = 'orv-completion-icon';
  holder.setAttribute('aria-hidden', 'true');
  const kind = (completion.type ?? '').split(/\s+/)[0];
  const icon = ICONS[kind];
  if (!icon) return holder;
  let svg = drawn.get(kind);
  if (!svg) {
    const target = document.createElement('span');
    mount(icon, { target, props: { size: 13 } });
    svg = target.firstElementChild ?? undefined;
    if (!svg) return holder;
    drawn.set(kind, svg);
  }
  holder.append(svg.cloneNode(true));
  return holder;
}
