#!/usr/bin/env node
// The hosting kit and the service worker of the web updater's site, written into the site by the
// build from the one list of headers (site-headers.mjs):
//   _headers            for static hosts that read one (Netlify, Cloudflare Pages)
//   .htaccess           for Apache (mod_headers), in the site's folder
//   hosting/nginx.conf  lines to include in the nginx location that serves the site
//   service-worker.js   the page's service worker (from its template), given the build's name, its
//                       files with their SHA-256, the headers and the content types: on a host
//                       that sends no headers it adds them, and it keeps the site for offline use
//
// Usage: node tools/web/site-kit.mjs SITE SERVICE-WORKER-TEMPLATE
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SECURITY_HEADERS, MIME_TYPES } from './site-headers.mjs';

export const SERVICE_WORKER = 'service-worker.js';
export const KIT_FILES = Object.freeze(['_headers', '.htaccess', 'hosting/nginx.conf']);
// The line of the template the build's facts replace.
const SITE_LINE = /^const SITE = .*;$/m;

// The site's own files (what the service worker keeps), relative and with '/', sorted: every file
// but the kit and the service worker.
export function siteFiles(site) {
  const skipped = new Set([...KIT_FILES, SERVICE_WORKER]);
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(path.join(site, folder), { withFileTypes: true })) {
      const relative = folder ? `${folder}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(relative);
      else if (entry.isFile() && !skipped.has(relative)) found.push(relative);
    }
  };
  walk('');
  return found.sort();
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Every header value goes between double quotes in the server configurations.
function checkedHeaders(headers) {
  for (const [name, value] of Object.entries(headers)) {
    if (!/^[A-Za-z-]+$/.test(name) || /["\\\r\n]/.test(value)) throw new Error(`site-kit: header ${name} cannot be written`);
  }
  return Object.entries(headers);
}

export function kitTexts(headers = SECURITY_HEADERS) {
  const entries = checkedHeaders(headers);
  const note = 'Written by the build from tools/web/site-headers.mjs; the page needs these headers on every file.';
  return {
    '_headers': [`# ${note}`, '/*', ...entries.map(([name, value]) => `  ${name}: ${value}`), ''].join('\n'),
    '.htaccess': [
      `# ${note}`,
      '# Apache: needs mod_headers and AllowOverride FileInfo for this folder.',
      '<IfModule mod_headers.c>',
      ...entries.map(([name, value]) => `  Header always set ${name} "${value}"`),
      '</IfModule>',
      'AddType application/wasm .wasm',
      'AddType text/javascript .js .mjs',
      '',
    ].join('\n'),
    'hosting/nginx.conf': [
      `# ${note}`,
      '# nginx: include this file in the location that serves the site, e.g.',
      '#   location /updater/ { include /etc/nginx/snippets/updater-headers.conf; }',
      '# (add_header lines in a location replace those of the server block; wasm needs the',
      '# application/wasm type of nginx\'s mime.types).',
      ...entries.map(([name, value]) => `add_header ${name} "${value}" always;`),
      '',
    ].join('\n'),
  };
}

// The service worker's text: the template with its SITE line holding the build's facts.
export function serviceWorkerText(template, site, headers = SECURITY_HEADERS) {
  if (!SITE_LINE.test(template)) throw new Error('site-kit: the service worker template has no SITE line');
  const files = siteFiles(site).map((file) => ({ path: file, sha256: sha256(fs.readFileSync(path.join(site, file))) }));
  // The build's name: its files and their contents, so that another build gets another cache.
  const build = sha256(files.map((file) => `${file.path}\0${file.sha256}\n`).join('') + JSON.stringify(headers)).slice(0, 16);
  const types = {};
  for (const file of files) {
    const extension = path.extname(file.path).toLowerCase();
    if (MIME_TYPES[extension]) types[extension] = MIME_TYPES[extension];
  }
  const facts = JSON.stringify({ build, files, headers, types });
  return { build, text: template.replace(SITE_LINE, () => `const SITE = ${facts};`) };
}

export function writeKit(site, templateFile) {
  const { build, text } = serviceWorkerText(fs.readFileSync(templateFile, 'utf8'), site);
  for (const [file, content] of Object.entries(kitTexts())) {
    fs.mkdirSync(path.dirname(path.join(site, file)), { recursive: true });
    fs.writeFileSync(path.join(site, file), content);
  }
  fs.writeFileSync(path.join(site, SERVICE_WORKER), text);
  return build;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [site, template] = process.argv.slice(2);
  if (!site || !template) {
    console.error('usage: node tools/web/site-kit.mjs SITE SERVICE-WORKER-TEMPLATE');
    process.exit(2);
  }
  console.log(`site-kit: build ${writeKit(site, template)} in ${site}`);
}
