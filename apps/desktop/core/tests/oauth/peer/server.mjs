// An OAuth2 authorization server on 127.0.0.1 (port chosen by the system) for the
// oauth tests. Prints "PORT <n>" once listening; appends the form of every token
// request as one JSON line to the file named by the first argument; ends when its
// standard input closes.
import { appendFileSync } from 'node:fs';
import { OAuth2Server, Events } from 'oauth2-mock-server';

const logFile = process.argv[2];
const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
server.service.on(Events.BeforeResponse, (_response, req) => {
  if (logFile) appendFileSync(logFile, JSON.stringify(req.body) + '\n');
});
await server.start(0, '127.0.0.1');
process.stdout.write(`PORT ${server.address().port}\n`);
process.stdin.on('end', async () => {
  await server.stop();
  process.exit(0);
});
process.stdin.resume();
