// Node's http module for the integration tests: serves a directory on 127.0.0.1 with every answer
// body sent chunked (several writes and no Content-Length), answers a POST to /form with what was
// posted, /no-content with 204 and /not-modified with 304. Keep-alive is left as Node ships it.
//
//   node chunked_server.js SITE_DIR PORT_FILE [CERT]
//
// binds a free port and writes its number to PORT_FILE once it accepts connections. With CERT (a
// path that CERT.pem and CERT.key complete), a second server on another free port answers the
// same over TLS (the https module with its default settings); its port goes to PORT_FILE-tls,
// which is written before PORT_FILE.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const [site, portFile, cert] = process.argv.slice(2);
// Small pieces first, so that chunks cut lines, and CR LF pairs, in the middle; then larger ones,
// so that a large file does not cost the server a write per few bytes.
const SMALL_CHUNK_BYTES = 7;
const SMALL_CHUNKS = 64;
const LARGE_CHUNK_BYTES = 16384;

function sendChunked(res, status, type, bytes) {
  res.writeHead(status, {'Content-Type': type});
  let at = 0;
  for (let count = 0; at < bytes.length; ++count) {
    const size = count < SMALL_CHUNKS ? SMALL_CHUNK_BYTES : LARGE_CHUNK_BYTES;
    res.write(bytes.subarray(at, at + size));
    at += size;
  }
  res.end();
}

const types = {'.html': 'text/html', '.txt': 'text/plain'};

function answer(req, res) {
  if (req.method === 'POST' && req.url === '/form') {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      const answer = Buffer.concat([Buffer.from('received: '), ...parts, Buffer.from('\n')]);
      sendChunked(res, 200, 'text/plain', answer);
    });
    return;
  }
  if (req.url === '/no-content') {
    res.writeHead(204);
    res.end();
    return;
  }
  if (req.url === '/not-modified') {
    res.writeHead(304);
    res.end();
    return;
  }
  const name = req.url === '/' ? 'index.html' : decodeURIComponent(req.url.slice(1));
  const file = path.join(site, path.normalize(name));
  fs.readFile(file, (err, bytes) => {
    if (err || !file.startsWith(site)) {
      sendChunked(res, 404, 'text/plain', Buffer.from('not found\n'));
    } else {
      sendChunked(res, 200, types[path.extname(file)] || 'application/octet-stream', bytes);
    }
  });
}

function writePort(file, port) {
  fs.writeFileSync(file + '.tmp', String(port));
  // Renamed into place so that a reader never sees a half-written number.
  fs.renameSync(file + '.tmp', file);
}

function listenPlain() {
  const server = http.createServer(answer);
  server.listen(0, '127.0.0.1', () => writePort(portFile, server.address().port));
}

if (cert) {
  const options = {cert: fs.readFileSync(cert + '.pem'), key: fs.readFileSync(cert + '.key')};
  const secure = https.createServer(options, answer);
  secure.listen(0, '127.0.0.1', () => {
    writePort(portFile + '-tls', secure.address().port);
    listenPlain();
  });
} else {
  listenPlain();
}
