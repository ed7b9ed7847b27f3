// The colour class of an HTTP status, wherever one is shown (the response, its
// redirects, history entries, saved examples): 200 to 299 success, 300 to 399
// redirect, 400 and above error, anything else neutral.
export type StatusClass = 'success' | 'redirect' | 'error' | 'neutral';

export function statusClass(status: number): StatusClass {
  if (status >= 200 && status <= 299) return 'success';
  if (status >= 300 && status <= 399) return 'redirect';
  if (status >= 400) return 'error';
  return 'neutral';
}
