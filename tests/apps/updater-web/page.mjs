// Driving the web page through its DOM contract: controls are #ctl-<id>, message boxes are
// <dialog class="msgbox"> with .msgbox-caption, .msgbox-text and buttons by data-result, the
// page's Connect button is #connect-button, and body[data-state] tells loading, connect (waiting
// for the click), ready or error.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { SITE } from './harness.mjs';
import { tableText, resourceId } from './texts.mjs';

export const IDOK = 1;
export const IDCANCEL = 2;
export const ctl = (id) => `#ctl-${id}`;

// Waits for the page's Connect button, clicks it (the page asks for MIDI only then), waits for the
// window (or the page's error state) and returns the state.
export async function waitForStart(page) {
  const stateNow = () => page.evaluate(() => document.body.dataset.state);
  await page.waitForFunction(() => ['connect', 'ready', 'error'].includes(document.body?.dataset.state));
  if ((await stateNow()) === 'connect') {
    await page.click('#connect-button');
    await page.waitForFunction(() => ['ready', 'error'].includes(document.body?.dataset.state));
  }
  return stateNow();
}

// Waits until a message box is open and returns its caption and text.
export async function waitForBox(page) {
  const handle = await page.waitForSelector('dialog.msgbox[open]');
  return handle.evaluate((box) => ({
    caption: box.querySelector('.msgbox-caption')?.textContent ?? '',
    text: box.querySelector('.msgbox-text')?.textContent ?? '',
  }));
}

export async function answerBox(page, result = IDOK) {
  await page.click(`dialog.msgbox[open] button[data-result="${result}"]`);
  await page.waitForFunction(() => !document.querySelector('dialog.msgbox[open]'));
}

// The start-up warning every window shows first (close other MIDI programs), answered with OK.
export async function passStartupWarning(page) {
  const box = await waitForBox(page);
  if (box.text !== tableText(resourceId('IDS_CLOSE_APPS')))
    throw new Error(`expected the start-up warning, got ${JSON.stringify(box)}`);
  await answerBox(page);
  // The window scans for the device after the warning, then takes its title: wait until both are
  // done (or a box opens), so that callers read the scan's result, not the empty line before it.
  await page.waitForFunction(
    (selector) => {
      const el = document.querySelector(selector);
      return (el && (el.value ?? el.textContent) && document.getElementById('window-title').textContent) ||
        document.querySelector('dialog.msgbox[open]');
    },
    {},
    ctl(resourceId('IDC_DEVICE')),
  );
}

export const controlText = (page, id) =>
  page.$eval(ctl(id), (el) => ('value' in el && el.tagName !== 'BUTTON' ? el.value : el.textContent));

// Waits until control id shows text, or a message box opens (then fails with its text).
export async function waitForControlText(page, id, text) {
  await page.waitForFunction(
    (selector, text) => {
      const el = document.querySelector(selector);
      const shown = el && ('value' in el && el.tagName !== 'BUTTON' ? el.value : el.textContent);
      return shown === text || document.querySelector('dialog.msgbox[open]');
    },
    {},
    ctl(id),
    text,
  );
  const box = await page.$('dialog.msgbox[open]');
  if (box && (await controlText(page, id)) !== text)
    throw new Error(`a box instead of "${text}": ${JSON.stringify(await waitForBox(page))}`);
}

// The firmware image the site serves for MAIN (resource IDR_IMAGE_MAIN), checked against the
// site's manifest (firmware/manifest.json: { images: [{ id, file, size, tag, sha256 }] }):
// { file, bytes, sha256, tag }.
export function servedImage(site = SITE) {
  const folder = path.join(site, 'firmware');
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  const entry = manifest.images.find((image) => image.id === resourceId('IDR_IMAGE_MAIN'));
  if (!entry) throw new Error(`the manifest in ${folder} names no image ${resourceId('IDR_IMAGE_MAIN')}`);
  const bytes = fs.readFileSync(path.join(folder, entry.file));
  const actual = crypto.createHash('sha256').update(bytes).digest('hex');
  if (actual !== entry.sha256) throw new Error(`${entry.file}: SHA-256 ${actual}, manifest ${entry.sha256}`);
  if (bytes.length !== entry.size) throw new Error(`${entry.file}: ${bytes.length} bytes, manifest ${entry.size}`);
  const tag = bytes.subarray(bytes.length - 32, bytes.length - 28).toString('latin1');
  if (tag !== entry.tag) throw new Error(`${entry.file}: tag ${tag}, manifest ${entry.tag}`);
  return { file: `firmware/${entry.file}`, bytes, sha256: actual, tag };
}
