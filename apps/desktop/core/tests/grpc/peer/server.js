// The gRPC test peer: serves demo.Echo and demo.Extra from the test protos on
// 127.0.0.1, plaintext or TLS, with server reflection in one of several modes.
//
//   node server.js [--tls CERT KEY [--client-ca CA]] [--reflection MODE]
//
// MODE: "both" (v1 and v1alpha, the default), "v1alpha" (v1 unimplemented),
// "none", and fault modes for the reflection client: "symbol-unimplemented"
// (v1 lists services but refuses symbol requests as unimplemented),
// "unavailable", "error-answer", "silent", "empty".
// Prints "PORT <n>" once listening; ends when its standard input closes.
'use strict';
const fs = require('fs');
const path = require('path');
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');
const { ReflectionService } = require('@grpc/reflection');

const args = process.argv.slice(2);
const opt = (name, n = 1) => {
  const i = args.indexOf(name);
  return i < 0 ? null : args.slice(i + 1, i + 1 + n);
};
const mode = (opt('--reflection') || ['both'])[0];
const protoDir = path.join(__dirname, '..', 'protos', 'demo');

const loaderOptions = { keepCase: false, longs: String, enums: String, defaults: true, oneofs: true };
const definition = protoLoader.loadSync([path.join(protoDir, 'echo.proto')], {
  ...loaderOptions,
  includeDirs: [protoDir],
});
const demo = grpc.loadPackageDefinition(definition).demo;

function metadataOf(call, keys) {
  const out = {};
  for (const k of keys || []) {
    const v = call.metadata.get(k);
    if (v.length) out[k] = v.map(String).join(',');
  }
  return out;
}
function statusOf(req) {
  return { code: req.failCode, details: req.failMessage };
}
const reply = (req, call, seq) => ({ text: req.text, metadata: metadataOf(call, req.echoKeys), seq: String(seq) });

const server = new grpc.Server();
server.addService(demo.Echo.service, {
  Say(call, cb) {
    const req = call.request;
    if (req.failCode) return cb(statusOf(req));
    const initial = new grpc.Metadata();
    initial.set('x-served-by', 'peer');
    call.sendMetadata(initial);
    cb(null, reply(req, call, 1));
  },
  Count(call) {
    const req = call.request;
    if (req.failCode && !req.failAfter) return call.emit('error', statusOf(req));
    for (let i = 1; i <= req.count; i++) call.write({ text: `${req.text} ${i}`, seq: String(i) });
    if (req.hold) return;  // stays open until the client goes away
    if (req.failCode) return call.emit('error', statusOf(req));
    call.end();
  },
  Collect(call, cb) {
    const texts = [];
    let first = null;
    call.on('data', (req) => {
      if (!first) first = req;
      texts.push(req.text);
    });
    call.on('end', () => cb(null, { text: texts.join('+'), metadata: metadataOf(call, first ? first.echoKeys : []), seq: String(texts.length) }));
  },
  Chat(call) {
    let seq = 0;
    call.on('data', (req) => {
      if (req.failCode) return call.emit('error', statusOf(req));
      call.write(reply(req, call, ++seq));
    });
    call.on('end', () => call.end());
  },
  Ping(call, cb) {
    cb(null, {});
  },
  Describe(call, cb) {
    cb(null, call.request);
  },
});
// Half is declared unary, but served as a stream so that a reply can be followed
// by error trailers, which a unary handler of grpc-js cannot do.
const half = demo.Extra.service.Half;
server.register(half.path, (call) => {
  call.on('data', (req) => {
    call.write(reply(req, call, 1));
    call.emit('error', statusOf(req));
  });
}, half.responseSerialize, half.requestDeserialize, 'bidi');

// Reflection.
const reflectionDef = protoLoader.loadSync(
  [path.join(path.dirname(require.resolve('@grpc/reflection/package.json')), 'build', 'proto', 'grpc', 'reflection', 'v1', 'reflection.proto')],
  { keepCase: true, longs: String, enums: String, defaults: false, oneofs: true },
);
const v1Service = grpc.loadPackageDefinition(reflectionDef).grpc.reflection.v1.ServerReflection.service;
const reflection = new ReflectionService(definition);
function fault(handler) {
  server.addService(v1Service, { ServerReflectionInfo: handler });
}
switch (mode) {
  case 'both': reflection.addToServer(server); break;
  case 'v1alpha': reflection.v1Alpha.addToServer(server); break;
  case 'none': break;
  case 'symbol-unimplemented':
    reflection.v1Alpha.addToServer(server);
    fault((call) => call.on('data', (req) => {
      if (req.list_services !== undefined) {
        call.write({ list_services_response: { service: [{ name: 'demo.Echo' }] } });
        call.end();
      } else {
        call.emit('error', { code: grpc.status.UNIMPLEMENTED, details: 'symbols are not served' });
      }
    }));
    break;
  case 'unavailable':
    reflection.v1Alpha.addToServer(server);
    fault((call) => call.on('data', () => call.emit('error', { code: grpc.status.UNAVAILABLE, details: 'try "later"' })));
    break;
  case 'error-answer':
    fault((call) => call.on('data', () => {
      call.write({ error_response: { error_code: 5, error_message: 'listing is switched off' } });
      call.end();
    }));
    break;
  case 'silent': fault(() => {}); break;
  case 'empty': fault((call) => call.on('data', () => call.end())); break;
  default: throw new Error(`unknown reflection mode ${mode}`);
}

let credentials = grpc.ServerCredentials.createInsecure();
const tls = opt('--tls', 2);
if (tls) {
  const clientCa = opt('--client-ca');
  credentials = grpc.ServerCredentials.createSsl(
    clientCa ? fs.readFileSync(clientCa[0]) : null,
    [{ cert_chain: fs.readFileSync(tls[0]), private_key: fs.readFileSync(tls[1]) }],
    !!clientCa,
  );
}
server.bindAsync('127.0.0.1:0', credentials, (err, port) => {
  if (err) {
    console.error(err.message);
    process.exit(1);
  }
  process.stdout.write(`PORT ${port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
