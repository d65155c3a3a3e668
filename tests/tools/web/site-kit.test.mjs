// The hosting kit and the service worker's facts (tools/web/site-kit.mjs): each kit file, read as
// its web server reads it, carries exactly the site server's headers; the service worker lists
// every file of the site with its SHA-256, and its build name changes with any file.
// Run: node --test tests/tools/web/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SECURITY_HEADERS } from '../../../tools/web/site-headers.mjs';
import { kitTexts, writeKit, serviceWorkerText, siteFiles, KIT_FILES, SERVICE_WORKER } from '../../../tools/web/site-kit.mjs';

const TEMPLATE = "'use strict';\nconst SITE = { build: '', files: [], headers: {}, types: {} };\nself.x = SITE;\n";
let tmp;
let site;
let template;

before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'site-kit-test-'));
  site = path.join(tmp, 'site');
  fs.mkdirSync(path.join(site, 'firmware'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html>');
  fs.writeFileSync(path.join(site, 'updater-web.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  fs.writeFileSync(path.join(site, 'firmware', '143.bin'), Buffer.alloc(64, 0xab));
  template = path.join(tmp, 'service-worker.js');
  fs.writeFileSync(template, TEMPLATE);
});

after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// Each kit file as its server reads it: the name and value of every header it sets.
const readers = {
  '_headers': (text) => (/^\/\*$/m.test(text) ? [...text.matchAll(/^ {2}([\w-]+): (.*)$/gm)] : []),
  '.htaccess': (text) => [...text.matchAll(/^\s*Header always set ([\w-]+) "(.*)"$/gm)],
  'hosting/nginx.conf': (text) => [...text.matchAll(/^add_header ([\w-]+) "(.*)" always;$/gm)],
};

test('every kit file sets exactly the site server\'s headers, on every path', () => {
  const build = writeKit(site, template);
  assert.match(build, /^[0-9a-f]{16}$/);
  assert.deepEqual(Object.keys(readers).sort(), [...KIT_FILES].sort());
  for (const file of KIT_FILES) {
    const text = fs.readFileSync(path.join(site, file), 'utf8');
    const headers = Object.fromEntries(readers[file](text).map(([, name, value]) => [name, value]));
    assert.deepEqual(headers, { ...SECURITY_HEADERS }, file);
  }
  assert.match(fs.readFileSync(path.join(site, '.htaccess'), 'utf8'), /^AddType application\/wasm \.wasm$/m);
});

test('the service worker lists the site\'s files with their SHA-256, not the kit nor itself', () => {
  writeKit(site, template);
  const text = fs.readFileSync(path.join(site, SERVICE_WORKER), 'utf8');
  const facts = JSON.parse(/^const SITE = (.*);$/m.exec(text)[1]);
  assert.ok(text.endsWith('self.x = SITE;\n'), 'the rest of the template stays');
  assert.deepEqual(facts.files.map((f) => f.path), ['firmware/143.bin', 'index.html', 'updater-web.wasm']);
  assert.deepEqual(siteFiles(site), facts.files.map((f) => f.path));
  for (const file of facts.files)
    assert.equal(file.sha256, crypto.createHash('sha256').update(fs.readFileSync(path.join(site, file.path))).digest('hex'));
  assert.deepEqual(facts.headers, { ...SECURITY_HEADERS });
  assert.equal(facts.types['.wasm'], 'application/wasm');
});

test('the build name changes with any file\'s content and stays with the same files', () => {
  const source = fs.readFileSync(template, 'utf8');
  const first = serviceWorkerText(source, site).build;
  assert.equal(serviceWorkerText(source, site).build, first);
  fs.writeFileSync(path.join(site, 'firmware', '143.bin'), Buffer.alloc(64, 0xac));
  assert.notEqual(serviceWorkerText(source, site).build, first);
});

test('a header that cannot be quoted, or a template without its SITE line, stops the build', () => {
  for (const bad of [{ 'X-Test': 'a"b' }, { 'X-Test': 'a\nb' }, { 'X Test': 'a' }])
    assert.throws(() => kitTexts(bad), /cannot be written/);
  assert.throws(() => serviceWorkerText("'use strict';\n", site), /no SITE line/);
});
