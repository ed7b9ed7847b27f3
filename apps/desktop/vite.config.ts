import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  // The development server that development builds load instead of the embedded set.
  server: { port: 1420, strictPort: true },
  test: { include: ['src/**/*.test.ts'], environment: 'node' }
});
