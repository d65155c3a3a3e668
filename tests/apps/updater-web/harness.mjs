// What the browser tests share: the site server on a free port, headless Chromium with a fresh
// profile, one browser context per test with MIDI permitted, and the stand-in device injected
// before the page's own scripts run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../../../tools/web/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../../..');
export const SITE = process.env.UPDATER_WEB_SITE ?? path.join(REPO, 'build-wasm', 'site');
const STANDIN_SOURCE = fs.readFileSync(path.join(here, 'standin', 'standin-midi.js'), 'utf8');

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// The page runs the updater's real waits (a lost answer costs one second, an unanswered erase
// thirty): conditions are waited on with room for a loaded machine.
export const WAIT_MS = Number(process.env.UPDATER_WEB_WAIT_MS ?? 180000);

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'updater-web-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Start-up is waited for like any other condition (slow under emulation, e.g. in the VM).
    timeout: WAIT_MS,
    protocolTimeout: WAIT_MS,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`],
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of a new browser context (nothing shared with other tests) on the site served from
// folder (by host, the site server unless told), with the stand-in device installed with the
// options given and the script beforeLoad run before the page's own. Every request the page
// makes is recorded in `requests`, every load of the tab's page counted in `loads`.
export async function openPage(browser, { folder = SITE, standin = {}, pagePath = '/', beforeLoad = '',
  host = (site) => serve(site, 0) } = {}) {
  const { server, url } = await host(folder);
  let serving = true;
  const stopServer = () => {
    if (!serving) return Promise.resolve();
    serving = false;
    const closed = new Promise((resolve) => server.close(resolve));
    server.closeAllConnections();
    return closed;
  };
  const context = await browser.createBrowserContext();
  const origin = url.replace(/\/$/, '');
  await context.overridePermissions(origin, ['midi', 'midi-sysex']);
  const page = await context.newPage();
  const requests = [];
  const consoleLines = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  const loads = { count: 0 };
  page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) loads.count += 1; });
  const load = async (tab) => {
    tab.setDefaultTimeout(WAIT_MS);
    await tab.evaluateOnNewDocument(`${STANDIN_SOURCE}\ninstallStandinMidi(${JSON.stringify(standin)});\n${beforeLoad}`);
    return tab.goto(new URL(pagePath, url).href, { waitUntil: 'load' });
  };
  const response = await load(page);
  return {
    page,
    url,
    origin,
    response,
    requests,
    consoleLines,
    loads,
    // The host goes away (the network cut): every connection is closed, nothing more is served.
    stopServer,
    // Another tab of the same browser context (it shares the origin's locks), loaded alike.
    async newTab() {
      const tab = await context.newPage();
      await load(tab);
      return tab;
    },
    async close() {
      await context.close();
      await stopServer();
    },
  };
}
