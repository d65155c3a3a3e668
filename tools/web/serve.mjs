#!/usr/bin/env node
// A static file server for the web updater's site folder, with no dependencies beyond Node.
//
// Usage: node tools/web/serve.mjs FOLDER [PORT]     (PORT 0 or none: any free port)
//
// It listens on 127.0.0.1 only (a secure context for Web MIDI without a certificate) and prints
// "serving FOLDER at http://127.0.0.1:PORT/" once it listens, so a script can read the address.
// Every response, errors included, carries the headers the page needs (site-headers.mjs:
// cross-origin isolation, a resource policy, a strict content security policy, nosniff). Only GET
// and HEAD of files inside FOLDER are served; a path that would leave the folder (.., its encoded
// forms, absolute paths, symbolic links pointing out) is refused.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SECURITY_HEADERS, MIME_TYPES } from './site-headers.mjs';

export { SECURITY_HEADERS, MIME_TYPES };

function send(res, status, body, headers = {}) {
  res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': 'text/plain; charset=utf-8', ...headers });
  res.end(body);
}

// The file inside root that urlPath names, or null when the path is malformed or leaves root.
export function resolveInside(root, urlPath) {
  const raw = urlPath.split('?')[0].split('#')[0];
  let decoded;
  try {
    decoded = decodeURIComponent(raw);
  } catch {
    return null;
  }
  if (!decoded.startsWith('/') || decoded.includes('\0') || decoded.includes('\\')) return null;
  // Any ".." segment is refused outright, not normalised away: no legitimate page asks for one.
  if (decoded.split('/').some((segment) => segment === '..')) return null;
  if (decoded.startsWith('//')) return null;
  const relative = decoded.slice(1) || 'index.html';
  const full = path.resolve(root, relative.endsWith('/') ? relative + 'index.html' : relative);
  if (full !== root && !full.startsWith(root + path.sep)) return null;
  return full;
}

export function createSiteServer(folder) {
  const root = fs.realpathSync(path.resolve(folder));
  return http.createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      send(res, 405, 'method not allowed\n', { Allow: 'GET, HEAD' });
      return;
    }
    let file = resolveInside(root, req.url ?? '/');
    if (file === null) {
      send(res, 403, 'forbidden\n');
      return;
    }
    fs.realpath(file, (err, real) => {
      if (err) {
        send(res, 404, 'not found\n');
        return;
      }
      if (!real.startsWith(root + path.sep)) {
        send(res, 403, 'forbidden\n');
        return;
      }
      fs.stat(real, (statErr, stat) => {
        if (statErr || !stat.isFile()) {
          send(res, 404, 'not found\n');
          return;
        }
        const type = MIME_TYPES[path.extname(real).toLowerCase()] ?? 'application/octet-stream';
        res.writeHead(200, { ...SECURITY_HEADERS, 'Content-Type': type, 'Content-Length': stat.size });
        if (req.method === 'HEAD') {
          res.end();
          return;
        }
        const stream = fs.createReadStream(real);
        stream.on('error', () => res.destroy());
        stream.pipe(res);
      });
    });
  });
}

// Starts serving folder on 127.0.0.1:port; resolves to { server, url } once it listens.
export function serve(folder, port = 0) {
  const server = createSiteServer(folder);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: bound } = server.address();
      resolve({ server, url: `http://127.0.0.1:${bound}/` });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [folder, portText = '0'] = process.argv.slice(2);
  const port = Number(portText);
  if (!folder || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node tools/web/serve.mjs FOLDER [PORT]');
    process.exit(2);
  }
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) {
    console.error(`serve: ${folder} is not a folder`);
    process.exit(1);
  }
  const { url } = await serve(folder, port);
  console.log(`serving ${folder} at ${url}`);
}
