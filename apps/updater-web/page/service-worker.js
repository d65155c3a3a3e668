// The updater's service worker. It does two things for the page:
//  - isolation: it adds the site's headers (cross-origin isolation, the content security policy,
//    ...) to every response of the site, so the page gets its threads on a host that sends no
//    headers of its own;
//  - offline use: at install it fetches every file of its build, checks each against the SHA-256
//    the build wrote here, and keeps them in a cache named after the build; it answers from that
//    cache first and from the network only for what the cache lacks. A new build is a new worker
//    (this file changes with every build), with a cache of its own; once it takes over it deletes
//    the caches of older builds.
// A new worker waits while an older one serves open pages; the page asks it to take over when it
// starts (before it has loaded anything of the old build) and reloads once.
'use strict';

// Written by the build (tools/web/site-kit.mjs): { build, files: [{ path, sha256 }], headers, types }.
const SITE = { build: '', files: [], headers: {}, types: {} };

const CACHE_PREFIX = 'updater-site-';
const CACHE = CACHE_PREFIX + SITE.build;
const SCOPE = new URL(self.registration.scope);

async function sha256(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

function typeOf(pathname, fallback) {
  const dot = pathname.lastIndexOf('.');
  return (dot >= 0 && SITE.types[pathname.slice(dot).toLowerCase()]) || fallback || 'application/octet-stream';
}

// One file of the build, fetched past the browser's cache and checked; a file that differs (a site
// being replaced while it is fetched, or a damaged copy) fails the install, which the browser
// tries again at a later visit.
async function fetchChecked(file) {
  const url = new URL(file.path, SCOPE);
  const response = await fetch(url, { cache: 'reload', credentials: 'same-origin', redirect: 'follow' });
  if (!response.ok) throw new Error(`${file.path}: HTTP ${response.status}`);
  const bytes = await response.arrayBuffer();
  if ((await sha256(bytes)) !== file.sha256) throw new Error(`${file.path} is not the file of build ${SITE.build}`);
  const headers = { 'Content-Type': typeOf(url.pathname, response.headers.get('Content-Type')) };
  return [url.href, new Response(bytes, { status: 200, statusText: 'OK', headers })];
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    if (!SITE.build) throw new Error('service worker template without its build');
    const entries = await Promise.all(SITE.files.map(fetchChecked));
    const cache = await caches.open(CACHE);
    await Promise.all(entries.map(([url, response]) => cache.put(url, response)));
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith(CACHE_PREFIX) && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

// The page, starting, asks a waiting worker (a newer build) to take over.
self.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'take-over') self.skipWaiting();
});

// The response with the site's headers (a response of another origin is never handled here).
function withSiteHeaders(response) {
  if (response.type === 'opaque' || response.type === 'opaqueredirect' || response.type === 'error') return response;
  const headers = new Headers(response.headers);
  for (const [name, value] of Object.entries(SITE.headers)) headers.set(name, value);
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

async function respond(request) {
  const url = new URL(request.url);
  url.hash = '';
  const navigation = request.mode === 'navigate';
  // The folder's address is its index.html; a page address's query changes nothing it loads.
  if (url.href.startsWith(SCOPE.href) && url.pathname.endsWith('/')) url.pathname += 'index.html';
  if (navigation) url.search = '';
  const cached = await caches.open(CACHE).then((cache) => cache.match(url.href));
  if (cached) return withSiteHeaders(cached);
  return withSiteHeaders(await fetch(request));
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(respond(request));
});
