// Texts and tones of the request bar.

export function addressPlaceholder(protocol: string, mcpTransport: string): string {
  const hint = ' — use {{baseUrl}} for variables';
  switch (protocol) {
    case 'grpc':
      return 'host:port (or http(s)://host:port) — use {{baseUrl}} for variables';
    case 'ws':
      return 'wss://echo.example.com/socket' + hint;
    case 'sse':
      return 'https://api.example.com/events' + hint;
    case 'mcp':
      return mcpTransport === 'http'
        ? 'https://api.example.com/mcp' + hint
        : 'command to spawn the MCP server, e.g. npx — arguments in the Transport tab';
    default:
      return 'https://api.example.com/users' + hint;
  }
}

// The colour class of a status text: success, danger, accent or muted.
export function statusTone(status: string): 'ok' | 'bad' | 'busy' | '' {
  if (['ready', 'done', 'open', 'connected'].includes(status)) return 'ok';
  if (status === 'error') return 'bad';
  if (['reflecting', 'calling', 'connecting'].includes(status)) return 'busy';
  return '';
}
