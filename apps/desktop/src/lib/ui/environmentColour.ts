// The colour that marks an environment: its own `color` when set, else one of
// eight picked by a hash of its id.
export const ENVIRONMENT_PALETTE = [
  '#8fe3b0',
  '#ffd98a',
  '#9ec1ff',
  '#d3b1ff',
  '#ff9fa3',
  '#9fe0e6',
  '#ffc09f',
  '#b0e08f'
] as const;

export function paletteColour(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return ENVIRONMENT_PALETTE[h % ENVIRONMENT_PALETTE.length];
}

export function environmentColour(env: { id?: string | null; color?: string | null }): string {
  const own = (env.color ?? '').trim();
  return own !== '' ? own : paletteColour(env.id ?? '');
}
