// Drives the real web page in headless Chromium against a real device on the system's MIDI (no
// stand-in): serves the site with tools/web/serve.mjs, clicks the page's Connect (waitForStart),
// passes the start-up warning, and runs the steps asked for, each timed and printed as "web: ..."
// lines:
//   update    Execute, to "Version update completed." (the time is taken inside the page, from
//             the click to the status line's change, and printed as "web: update time: S s")
//   version   Version Check (after Rescan when the window has it off): the box must show the
//             device's tags with the image's MAIN tag as the device's own MAIN tag (the state
//             after an update)
// Runs inside the virtual machine (tests/e2e/web-in-guest.sh, tools/bench/web-vs-native.sh), where
// Chromium's Web MIDI sees the kernel's sequencer and device-sim --alsa on it.
//
// Usage: node tests/e2e/web-in-guest.mjs --steps update,version [--tags BOOT,UPDATER]
//   --tags: the BOOT and UPDATER tags the device was started with (the version step expects them)
// Exit status 0 when every step did what it must; the reason otherwise.
import { launchBrowser, SITE, WAIT_MS } from '../apps/updater-web/harness.mjs';
import { IDOK, ctl, waitForStart, waitForBox, answerBox, passStartupWarning, controlText, waitForControlText,
  servedImage } from '../apps/updater-web/page.mjs';
import { tableText, fixedText, resourceId, format } from '../apps/updater-web/texts.mjs';
import { serve } from '../../tools/web/serve.mjs';

const IDC_STATUS = resourceId('IDC_STATUS');
const IDC_DEVICE = resourceId('IDC_DEVICE');
const IDC_VERSIONCHECK = resourceId('IDC_VERSIONCHECK');
const IDC_RESCAN = resourceId('IDC_RESCAN');
const IDC_MIDIIN = resourceId('IDC_MIDIIN');
const IDC_MIDIOUT = resourceId('IDC_MIDIOUT');
const UPDATE_COMPLETED = tableText(resourceId('IDS_UPDATE_COMPLETED'));

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const steps = option('--steps', 'update,version').split(',').filter(Boolean);
const [bootTag, updaterTag] = option('--tags', 'B1.0,U1.0').split(',');
for (const step of steps) {
  if (!['update', 'version'].includes(step)) {
    console.error(`web: unknown step ${step} (update, version)`);
    process.exit(2);
  }
}

let last = performance.now();
const lap = () => {
  const now = performance.now();
  const seconds = ((now - last) / 1000).toFixed(1);
  last = now;
  return seconds;
};
const say = (text) => console.log(`web: ${text}`);
const normalise = (text) => text.replace(/\r\n/g, '\n');

const image = servedImage();
const chromium = await launchBrowser();
say(`Chromium started (${lap()} s)`);
const { server, url } = await serve(SITE, 0);
let page;
const consoleLines = [];
try {
  const context = await chromium.browser.createBrowserContext();
  await context.overridePermissions(url.replace(/\/$/, ''), ['midi', 'midi-sysex']);
  page = await context.newPage();
  // Every wait is a guard against a hang (UPDATER_WEB_WAIT_MS), not a measure.
  page.setDefaultTimeout(WAIT_MS);
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(url, { waitUntil: 'load' });
  const state = await waitForStart(page);
  if (state !== 'ready')
    throw new Error(`the page did not start: ${await page.$eval('#page-error', (el) => el.textContent)}`);
  say(`page ready (${lap()} s)`);

  await passStartupWarning(page);
  const device = normalise(await controlText(page, IDC_DEVICE));
  const options = (id) => page.$eval(ctl(id), (el) => [...(el.options ?? [])].map((o) => o.textContent));
  if (device !== normalise(fixedText('DEVICE_FOUND_TEXT'))) {
    throw new Error(`the window found no device: ${JSON.stringify(device)}; MIDI in ports ${
      JSON.stringify(await options(IDC_MIDIIN))}, out ports ${JSON.stringify(await options(IDC_MIDIOUT))}`);
  }
  say(`warning answered, device found on ${JSON.stringify(await options(IDC_MIDIIN))} / ${
    JSON.stringify(await options(IDC_MIDIOUT))} (${lap()} s)`);

  for (const step of steps) {
    if (step === 'update') {
      // Clicked and timed inside the page: the time runs from the click to the status line
      // showing completion (or a box opening, which fails the step below).
      await page.waitForFunction((selector) => !document.querySelector(selector)?.disabled, {}, ctl(IDOK));
      await page.evaluate((selector) => {
        window.__updateStart = performance.now();
        document.querySelector(selector).click();
      }, ctl(IDOK));
      const ended = await page.waitForFunction(
        (selector, text) => {
          const el = document.querySelector(selector);
          const shown = el && ('value' in el && el.tagName !== 'BUTTON' ? el.value : el.textContent);
          if (shown === text || document.querySelector('dialog.msgbox[open]'))
            return (performance.now() - window.__updateStart) / 1000;
          return false;
        },
        {},
        ctl(IDC_STATUS),
        UPDATE_COMPLETED,
      );
      const seconds = await ended.jsonValue();
      await waitForControlText(page, IDC_STATUS, UPDATE_COMPLETED);
      lap();
      say(`update time: ${seconds.toFixed(1)} s (Execute to "${UPDATE_COMPLETED}", taken in the page)`);
    } else if (step === 'version') {
      // The window leaves Version Check off after an update until the device is found again:
      // Rescan, as the user does.
      if (await page.$eval(ctl(IDC_VERSIONCHECK), (el) => el.disabled)) {
        await page.waitForFunction((selector) => !document.querySelector(selector)?.disabled, {}, ctl(IDC_RESCAN));
        await page.click(ctl(IDC_RESCAN));
      }
      await page.waitForFunction(
        (selector) => !document.querySelector(selector)?.disabled || document.querySelector('dialog.msgbox[open]'),
        {}, ctl(IDC_VERSIONCHECK));
      if (await page.$('dialog.msgbox[open]')) throw new Error(`a box after Rescan: ${JSON.stringify(await waitForBox(page))}`);
      await page.click(ctl(IDC_VERSIONCHECK));
      const box = await waitForBox(page);
      const expected = format(fixedText('VERSION_REPORT_FORMAT'), bootTag, '  ', '    ', updaterTag, '  ', '    ',
        image.tag, '->', image.tag);
      if (box.caption !== fixedText('VERSION_REPORT_CAPTION') || normalise(box.text) !== expected)
        throw new Error(`version box ${JSON.stringify(box)}, expected ${JSON.stringify(expected)}`);
      await answerBox(page);
      say(`version check shows MAIN ${image.tag}, the image's tag (${lap()} s)`);
    }
  }
} catch (error) {
  console.error(`web: FAILED: ${error.message}`);
  if (consoleLines.length) console.error(`web: page console:\n${consoleLines.join('\n')}`);
  process.exitCode = 1;
} finally {
  await chromium.close().catch(() => {});
  await new Promise((resolve) => server.close(resolve));
}
