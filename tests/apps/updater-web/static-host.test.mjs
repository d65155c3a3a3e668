// The page on a static host that sends no headers (plain-server.mjs): its service worker isolates
// it with one reload, keeps the site for offline use (an update completes with the host gone),
// takes a hard reload and a new build in its stride, never reloads in a loop, and the images it
// serves from its cache are still checked against the manifest. The hosting kit the build wrote
// into the site carries the site server's headers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, SITE, REPO, WAIT_MS } from './harness.mjs';
import { IDOK, ctl, waitForStart, passStartupWarning, waitForControlText, servedImage } from './page.mjs';
import { tableText, resourceId, pageText } from './texts.mjs';
import { servePlain } from './plain-server.mjs';
import { SECURITY_HEADERS } from '../../../tools/web/site-headers.mjs';
import { kitTexts, writeKit, KIT_FILES } from '../../../tools/web/site-kit.mjs';

const IDC_STATUS = resourceId('IDC_STATUS');
const UPDATE_COMPLETED = tableText(resourceId('IDS_UPDATE_COMPLETED'));
const MAIN = { address: 0x25a000, length: 0x19a000 };
const TEMPLATE = path.join(REPO, 'apps/updater-web/page/service-worker.js');

let chromium;
let image;
before(async () => {
  image = servedImage();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
});

// Opens the page on a plain host and runs body; on failure the page's console is shown.
async function onPlainHost(body, { folder = SITE, overrides } = {}) {
  const session = await openPage(chromium.browser, { folder, host: (site) => servePlain(site, { overrides }) });
  try {
    await body(session);
  } catch (error) {
    error.message += `\npage console:\n${session.consoleLines.join('\n')}`;
    throw error;
  } finally {
    await session.close();
  }
}

// Waits until the page waits for Connect (or has failed) and tells how it stands. The page may
// reload meanwhile, which ends a wait inside it: the condition is asked again from here, each
// time in the page as it is then.
async function settle(page) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const state = await page.evaluate(() => document.body?.dataset.state).catch(() => 'reloading');
    if (['connect', 'error'].includes(state)) break;
    if (Date.now() > deadline) throw new Error(`the page stayed ${state}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    error: document.getElementById('page-error').textContent,
    isolated: globalThis.crossOriginIsolated,
    controlled: navigator.serviceWorker.controller !== null,
    turnKept: sessionStorage.getItem('updater-reloaded-for-isolation') !== null,
  }));
}

const siteCaches = (page) => page.evaluate(async () => (await caches.keys()).filter((name) => name.startsWith('updater-site-')));
const buildOf = (site) => /"build":"([0-9a-f]+)"/.exec(fs.readFileSync(path.join(site, 'service-worker.js'), 'utf8'))[1];

test('on a host without headers the page isolates itself with one reload, and updates with the host gone', async () => {
  await onPlainHost(async (session) => {
    const { page } = session;
    assert.equal(session.response.headers()['cross-origin-opener-policy'], undefined, 'the host sends no isolation');
    assert.deepEqual(await settle(page), { state: 'connect', error: '', isolated: true, controlled: true, turnKept: false });
    assert.equal(session.loads.count, 2, 'the first load and one reload');
    assert.deepEqual(await siteCaches(page), [`updater-site-${buildOf(SITE)}`]);

    // The network cut: the host is gone, the page is opened again from the worker's cache.
    // (Opened, not reloaded from the test's side: DevTools' reload leaves a page that the worker
    // serves unisolated, which the page mends with its one reload, see the hard reload below.)
    await session.stopServer();
    await page.goto(session.url, { waitUntil: 'load' });
    assert.deepEqual(await settle(page), { state: 'connect', error: '', isolated: true, controlled: true, turnKept: false });
    assert.equal(session.loads.count, 3, 'one load, no reload');
    assert.equal(await waitForStart(page), 'ready');
    await passStartupWarning(page);
    await page.click(ctl(IDOK));
    await waitForControlText(page, IDC_STATUS, UPDATE_COMPLETED);
    const sha = await page.evaluate(({ address, length }) => window.__standin.regionSha256(address, length), MAIN);
    assert.equal(sha, image.sha256, 'MAIN holds the image');
    assert.equal(session.loads.count, 3);
  });
});

test('a hard reload past the worker reloads once into isolation again', async () => {
  await onPlainHost(async (session) => {
    const { page } = session;
    assert.equal((await settle(page)).isolated, true);
    // Shift+reload: the browser bypasses the service worker, so the page comes without isolation.
    await page.reload({ ignoreCache: true, waitUntil: 'load' });
    assert.deepEqual(await settle(page), { state: 'connect', error: '', isolated: true, controlled: true, turnKept: false });
    assert.equal(session.loads.count, 4, 'two loads at first, two after the hard reload');
  });
});

test('a worker that cannot isolate the page: one reload, then the page says so', async () => {
  const inert = "self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));\n";
  await onPlainHost(async (session) => {
    const { page } = session;
    const outcome = await settle(page);
    assert.deepEqual({ ...outcome, controlled: undefined },
      { state: 'error', error: pageText('isolation'), isolated: false, controlled: undefined, turnKept: false });
    assert.equal(session.loads.count, 2, 'one reload and no more');
    assert.doesNotMatch(outcome.error, /serve\.mjs|COOP|COEP|header/i, 'no developer instruction');
  }, { overrides: { '/service-worker.js': inert } });
});

test('an image damaged in the worker\'s cache is refused by its SHA-256', async () => {
  await onPlainHost(async (session) => {
    const { page } = session;
    assert.equal((await settle(page)).state, 'connect');
    const file = image.file;
    await page.evaluate(async (file) => {
      const [name] = (await caches.keys()).filter((key) => key.startsWith('updater-site-'));
      const cache = await caches.open(name);
      const url = new URL(file, location.href).href;
      const bytes = new Uint8Array(await (await cache.match(url)).arrayBuffer());
      bytes[1000] ^= 0x01;
      await cache.put(url, new Response(bytes, { headers: { 'Content-Type': 'application/octet-stream' } }));
    }, file);
    await page.goto(session.url, { waitUntil: 'load' });
    const outcome = await settle(page);
    assert.equal(outcome.state, 'error');
    const name = path.basename(file);
    assert.equal(outcome.error, pageText('imageBad').replace('{file}', name).replace('{what}', 'SHA-256 differs'));
  });
});

test('a new build replaces the cached one, and the old cache is deleted', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'updater-web-build-'));
  const site = path.join(tmp, 'site');
  fs.cpSync(SITE, site, { recursive: true });
  try {
    await onPlainHost(async (session) => {
      const { page } = session;
      const first = buildOf(site);
      assert.equal((await settle(page)).state, 'connect');
      assert.deepEqual(await siteCaches(page), [`updater-site-${first}`]);

      fs.appendFileSync(path.join(site, 'page.css'), '\n/* the next build */\n');
      const second = writeKit(site, TEMPLATE);
      assert.notEqual(second, first);
      // The browser looks for a new worker on its own at later visits; the test asks at once.
      await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        await registration.update();
        const worker = registration.installing || registration.waiting;
        if (worker) await new Promise((resolve) => {
          const check = () => (worker.state === 'installed' || worker.state === 'redundant') && resolve();
          worker.addEventListener('statechange', check);
          check();
        });
      });
      const loadsBefore = session.loads.count;
      await page.goto(session.url, { waitUntil: 'load' });
      assert.deepEqual(await settle(page), { state: 'connect', error: '', isolated: true, controlled: true, turnKept: false });
      assert.equal(session.loads.count, loadsBefore + 2, 'the new worker takes over, the page reloads once');
      assert.deepEqual(await siteCaches(page), [`updater-site-${second}`]);
      const css = await page.evaluate(async () => (await fetch('page.css')).text());
      assert.match(css, /the next build/);
    }, { folder: site });
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

// Each file of the kit, read as its web server reads it: name and value of every header.
const kitReaders = {
  '_headers': (text) => [...text.matchAll(/^ {2}([\w-]+): (.*)$/gm)],
  '.htaccess': (text) => [...text.matchAll(/^\s*Header always set ([\w-]+) "(.*)"$/gm)],
  'hosting/nginx.conf': (text) => [...text.matchAll(/^add_header ([\w-]+) "(.*)" always;$/gm)],
};

test('the hosting kit in the site carries exactly the site server\'s headers', () => {
  assert.deepEqual(Object.keys(kitReaders).sort(), [...KIT_FILES].sort());
  for (const file of KIT_FILES) {
    const text = fs.readFileSync(path.join(SITE, file), 'utf8');
    assert.equal(text, kitTexts()[file], `${file} was written from the current list`);
    const headers = Object.fromEntries(kitReaders[file](text).map(([, name, value]) => [name, value]));
    assert.deepEqual(headers, { ...SECURITY_HEADERS }, file);
  }
  const worker = fs.readFileSync(path.join(SITE, 'service-worker.js'), 'utf8');
  const facts = JSON.parse(/^const SITE = (.*);$/m.exec(worker)[1]);
  assert.deepEqual(facts.headers, { ...SECURITY_HEADERS }, 'the service worker adds the same headers');
});
