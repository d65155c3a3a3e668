// Runs the minimal Web MIDI update (tools/bench/minimal-webmidi/minimal.mjs) in headless Chromium
// against a real device on the system's MIDI: copies the page and the firmware images of a built
// site into a folder of its own, serves it from loopback with tools/web/serve.mjs (the site's
// headers), grants MIDI with SysEx, and prints
//   minimal: update time: S s (...)
//   minimal: steps: identified A s, erased B s, written C s (N blocks), finished D s
// Runs inside the virtual machine (tools/bench/web-vs-native.sh), like tests/e2e/web-in-guest.mjs.
//
// Usage: node tools/bench/minimal-webmidi/run.mjs --site DIR --device NAME
//   --site    a built site (build-wasm-tests/site): its firmware/ folder is used as it is
//   --device  the device name its ports carry (device-sim --print-name)
// Exit status 0 when the update ran to FinishUpdate's answer; the reason otherwise.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, WAIT_MS } from '../../../tests/apps/updater-web/harness.mjs';
import { serve } from '../../web/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : null;
};
const site = option('--site');
const device = option('--device');
if (!site || !device) {
  console.error('usage: node tools/bench/minimal-webmidi/run.mjs --site DIR --device NAME');
  process.exit(2);
}
const say = (text) => console.log(`minimal: ${text}`);

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'minimal-webmidi-'));
for (const file of ['index.html', 'minimal.mjs', 'messages.mjs']) fs.copyFileSync(path.join(here, file), path.join(folder, file));
fs.cpSync(path.join(site, 'firmware'), path.join(folder, 'firmware'), { recursive: true });

const chromium = await launchBrowser();
const { server, url } = await serve(folder, 0);
const consoleLines = [];
try {
  const context = await chromium.browser.createBrowserContext();
  await context.overridePermissions(url.replace(/\/$/, ''), ['midi', 'midi-sysex']);
  const page = await context.newPage();
  // Every wait is a guard against a hang (UPDATER_WEB_WAIT_MS), not a measure.
  page.setDefaultTimeout(WAIT_MS);
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__minimal && window.__minimal.phase !== 'loading');
  const prepared = await page.evaluate(() => window.__minimal);
  if (prepared.phase !== 'ready') throw new Error(`the page did not start: ${prepared.error}`);
  say('page ready, image 143 loaded and checked, MIDI access granted');
  const result = await page.evaluate((name) => window.minimalUpdate(name), device);
  const s = result.steps;
  say(`update time: ${result.seconds.toFixed(1)} s (finding the ports to FinishUpdate's answer, taken in the page)`);
  say(`steps: identified ${s.identified.toFixed(2)} s, erased ${s.erased.toFixed(2)} s, ` +
    `written ${s.written.toFixed(2)} s (${result.blocks} blocks), finished ${s.finished.toFixed(2)} s`);
} catch (error) {
  console.error(`minimal: FAILED: ${error.message}`);
  if (consoleLines.length) console.error(`minimal: page console:\n${consoleLines.join('\n')}`);
  process.exitCode = 1;
} finally {
  await chromium.close().catch(() => {});
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(folder, { recursive: true, force: true });
}
