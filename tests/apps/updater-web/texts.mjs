// The window's texts, read from the program's own string table (core/res/Strings.cpp) and fixed
// texts (core/res/Strings.h), so that the tests expect exactly what the program shows.
import fs from 'node:fs';
import path from 'node:path';
import { REPO } from './harness.mjs';

const tableSource = fs.readFileSync(path.join(REPO, 'core/res/Strings.cpp'), 'utf8');
const fixedSource = fs.readFileSync(path.join(REPO, 'core/res/Strings.h'), 'utf8');
const resourceSource = fs.readFileSync(path.join(REPO, 'core/res/Resource.h'), 'utf8');
// The device's own numbers (image numbers), which Resource.h names for its images.
const identitySource = fs.readFileSync(path.join(REPO, 'core/device/DeviceIdentity.h'), 'utf8');

const unescape = (literal) => JSON.parse(`"${literal}"`);

// String nId of the table ("text", // nId).
export function tableText(nId) {
  const match = new RegExp(`^\\s*"((?:[^"\\\\]|\\\\.)*)",\\s*//\\s*${nId}\\s*$`, 'm').exec(tableSource);
  if (!match) throw new Error(`no string ${nId} in core/res/Strings.cpp`);
  return unescape(match[1]);
}

// A fixed text: inline constexpr const char* NAME = "text";
export function fixedText(name) {
  const match = new RegExp(`${name}\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)";`).exec(fixedSource);
  if (!match) throw new Error(`no text ${name} in core/res/Strings.h`);
  return unescape(match[1]);
}

// A resource or control number: constexpr int NAME = n; (or = OTHER_NAME, a number of the
// device's identity).
export function resourceId(name) {
  const definition = (source) => new RegExp(`constexpr (?:int|unsigned) ${name}\\s*=\\s*(\\w+);`).exec(source);
  const match = definition(resourceSource) ?? definition(identitySource);
  if (!match) throw new Error(`no number ${name} in core/res/Resource.h or core/device/DeviceIdentity.h`);
  return /^\d+$/.test(match[1]) ? Number(match[1]) : resourceId(match[1]);
}

// printf with %s and %d only, as the program's formats use.
export function format(text, ...args) {
  let i = 0;
  return text.replace(/%[sd]/g, () => String(args[i++]));
}

// A text of the page itself (TEXTS in apps/updater-web/page/page.js: name: 'text',).
const pageSource = fs.readFileSync(path.join(REPO, 'apps/updater-web/page/page.js'), 'utf8');
export function pageText(name) {
  const match = new RegExp(`^\\s*${name}: '((?:[^'\\\\]|\\\\.)*)',`, 'm').exec(pageSource);
  if (!match) throw new Error(`no text ${name} in apps/updater-web/page/page.js`);
  return match[1].replace(/\\'/g, "'");
}
