// A static host that sends no headers of its own: files of the folder with their content type and
// nothing else (no isolation, no security policy, no caching rules), on 127.0.0.1 at a free port.
// It stands for the simplest web hosting, where the page must isolate itself through its service
// worker. overrides maps a path to a body served instead of the file (for a broken worker).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { MIME_TYPES } from '../../../tools/web/site-headers.mjs';
import { resolveInside } from '../../../tools/web/serve.mjs';

export function servePlain(folder, { overrides = {} } = {}) {
  const root = fs.realpathSync(folder);
  const server = http.createServer((req, res) => {
    const pathname = (req.url ?? '/').split('?')[0];
    const file = resolveInside(root, req.url ?? '/');
    const type = (name) => MIME_TYPES[path.extname(name).toLowerCase()] ?? 'application/octet-stream';
    if (req.method !== 'GET' && req.method !== 'HEAD') { res.writeHead(405); res.end(); return; }
    if (pathname in overrides) {
      res.writeHead(200, { 'Content-Type': type(pathname) });
      res.end(overrides[pathname]);
      return;
    }
    fs.readFile(file ?? '', (err, bytes) => {
      if (err || file === null) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': type(file) });
      res.end(req.method === 'HEAD' ? undefined : bytes);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}
