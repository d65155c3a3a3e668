// The headers every response of the web updater's site carries, in one place: the site server
// (serve.mjs) sends them, the hosting kit (site-kit.mjs) writes them for other web servers and
// static hosts, and the site's service worker adds them where a host sends none.
//
// Cross-origin isolation (COOP + COEP) is what the page needs: without it the browser gives the
// wasm program no SharedArrayBuffer and so no threads. The rest is defence: a resource policy, a
// strict content security policy (own origin only, no inline script, wasm compilation allowed),
// nosniff, no referrer. The files have fixed names and change with each build, so every response
// is revalidated (no-cache); offline, the service worker serves its own copy.
export const SECURITY_HEADERS = Object.freeze({
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Content-Security-Policy':
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; " +
    "img-src 'self'; connect-src 'self'; worker-src 'self'; object-src 'none'; " +
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-cache',
});

// The content types the page depends on (a wasm file must be application/wasm to be compiled
// while it streams in; scripts must be JavaScript under nosniff).
export const MIME_TYPES = Object.freeze({
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.bin': 'application/octet-stream',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.conf': 'text/plain; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
});
