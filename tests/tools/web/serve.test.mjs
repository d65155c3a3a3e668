// The site server (tools/web/serve.mjs): the headers every response carries, the MIME types the
// page depends on, and that no request reaches a file outside the served folder.
// Run: node --test tests/tools/web/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { serve, SECURITY_HEADERS } from '../../../tools/web/serve.mjs';

let tmp;
let site;
let server;
let base;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-test-'));
  site = path.join(tmp, 'site');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>t</title>');
  fs.writeFileSync(path.join(site, 'prog.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  fs.writeFileSync(path.join(site, 'prog.js'), 'export {};');
  fs.writeFileSync(path.join(site, 'sub', 'a b.css'), 'body{}');
  fs.writeFileSync(path.join(tmp, 'secret.txt'), 'outside');
  fs.symlinkSync(path.join(tmp, 'secret.txt'), path.join(site, 'link.txt'));
  ({ server, url: base } = await serve(site, 0));
});

after(() => {
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Sends the request line as written (fetch() would normalise "..") and returns status and body.
function rawGet(target) {
  const { port } = server.address();
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    });
    let data = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => (data += chunk));
    socket.on('end', () => {
      const status = Number(data.split(' ')[1]);
      resolve({ status, text: data });
    });
    socket.on('error', reject);
  });
}

test('it listens on 127.0.0.1 at the port it was given (0: a free one)', () => {
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  assert.equal(server.address().address, '127.0.0.1');
  assert.notEqual(server.address().port, 0);
});

const files = [
  ['/', 'text/html; charset=utf-8', '<!doctype html><title>t</title>'],
  ['/index.html', 'text/html; charset=utf-8', '<!doctype html><title>t</title>'],
  ['/prog.wasm', 'application/wasm', '\0asm'],
  ['/prog.js?v=1', 'text/javascript; charset=utf-8', 'export {};'],
  ['/sub/a%20b.css', 'text/css; charset=utf-8', 'body{}'],
];
for (const [target, type, body] of files) {
  test(`GET ${target}: ${type}, with every security header`, async () => {
    const res = await fetch(new URL(target, base));
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), type);
    assert.equal(await res.text(), body);
    for (const [name, value] of Object.entries(SECURITY_HEADERS)) assert.equal(res.headers.get(name), value, name);
  });
}

test('the content security policy allows only the own origin and no inline script', () => {
  const csp = SECURITY_HEADERS['Content-Security-Policy'];
  assert.match(csp, /default-src 'self'/);
  assert.match(csp, /script-src 'self' 'wasm-unsafe-eval'(;|$)/);
  assert.doesNotMatch(csp, /'unsafe-inline'|'unsafe-eval'|https?:|\*|data:|blob:/);
});

const refused = [
  ['/../secret.txt', 403],
  ['/sub/../../secret.txt', 403],
  ['/%2e%2e/secret.txt', 403],
  ['/%2E%2E%2Fsecret.txt', 403],
  ['/sub%2f..%2f..%2fsecret.txt', 403],
  ['/..%5csecret.txt', 403],
  ['//etc/passwd', 403],
  // An absolute path, encoded so that it stays one segment: known only once before() ran.
  [() => `/${encodeURIComponent(path.join(tmp, 'secret.txt'))}`, 403],
  ['/%00index.html', 403],
  ['/%E0%A4%A', 403],
  ['/link.txt', 403],
  ['/missing.html', 404],
  ['/sub', 404],
  ['http://127.0.0.1/../secret.txt', 403],
];
for (const [target, status] of refused) {
  const shown = typeof target === 'function' ? '/<encoded absolute path>' : target;
  test(`GET ${shown} is refused with ${status} and never shows the outside file`, async () => {
    const res = await rawGet(typeof target === 'function' ? target() : target);
    assert.equal(res.status, status);
    assert.doesNotMatch(res.text, /outside/);
    assert.match(res.text, /Content-Security-Policy: default-src 'self'/i);
    assert.match(res.text, /Cross-Origin-Embedder-Policy: require-corp/i);
  });
}

test('a method other than GET and HEAD is refused', async () => {
  const res = await fetch(new URL('/index.html', base), { method: 'POST', body: 'x' });
  assert.equal(res.status, 405);
});
