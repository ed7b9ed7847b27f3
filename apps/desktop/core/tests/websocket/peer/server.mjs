// A WebSocket server on 127.0.0.1 for the websocket tests, built on ws.
//   node server.mjs [CERT KEY]   (with a certificate and key: wss)
// Prints "PORT <n>" once listening; ends when standard input closes.
// Connections behave by request path:
//   /echo     answers each text message; these words ask for more:
//             "binary <base64>"  sends those bytes as one binary message,
//             "empty-binary"     sends an empty binary message,
//             "close <code>"     closes the connection with that code,
//             "drop"             drops the connection without a close frame,
//             "ping"             sends a ping (answered by the client itself),
//             "flood <n>"        sends n text messages "1" .. "<n>" at full speed;
//   /brief    answers like /echo, and closes the connection by itself after 300 ms;
//   /headers  sends the handshake request's headers as one JSON text message;
//   /reject   answers the handshake with 403.
// GET /log answers, as JSON, the text messages each connection received, in order.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { WebSocketServer } from 'ws';

const [cert, key] = process.argv.slice(2);
const handler = (req, res) => {
  if (req.url === '/log') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(log));
    return;
  }
  res.writeHead(404);
  res.end();
};
const server = cert ? https.createServer({ cert: readFileSync(cert), key: readFileSync(key) }, handler)
                    : http.createServer(handler);
const wss = new WebSocketServer({ noServer: true });
const log = [];

server.on('upgrade', (req, socket, head) => {
  const path = new URL(req.url, 'http://peer').pathname;
  if (path === '/reject') {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const received = [];
    log.push({ path, received });
    if (path === '/headers') ws.send(JSON.stringify(req.rawHeaders));
    if (path === '/brief') setTimeout(() => ws.close(1000, 'brief'), 300);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString('utf8');
      received.push(text);
      if (text.startsWith('binary ')) ws.send(Buffer.from(text.slice(7), 'base64'), { binary: true });
      else if (text === 'empty-binary') ws.send(Buffer.alloc(0), { binary: true });
      else if (text.startsWith('close ')) ws.close(Number(text.slice(6)), 'bye');
      else if (text === 'drop') ws.terminate();
      else if (text === 'ping') ws.ping();
      else if (text.startsWith('flood ')) for (let i = 1; i <= Number(text.slice(6)); i++) ws.send(String(i));
      else ws.send(text);
    });
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
