// The interface is rendered in the web view only; the build writes one start document.
export const ssr = false;
export const prerender = true;
export const trailingSlash = 'never';
