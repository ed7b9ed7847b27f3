import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  // The development server that development builds load instead of the embedded set.
  server: { port: 1420, strictPort: true },
  // A test's own bound is generous: on a loaded machine a test that takes a
  // fraction of a second alone can take several.
  test: { include: ['src/**/*.test.ts'], environment: 'node', testTimeout: 30_000 }
});
