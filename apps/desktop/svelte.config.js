import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One page, rendered only in the web view: every address falls back to index.html.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true }),
    version: { pollInterval: 0 },
    output: { bundleStrategy: 'split' }
  }
};

export default config;
