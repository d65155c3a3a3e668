// The web updater in headless Chromium against the stand-in device: a whole update to the served
// image, the version check, the failures the window reports, the page's start-up errors, and
// that the page loads nothing from elsewhere under its security headers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './harness.mjs';
import { IDOK, IDCANCEL, ctl, waitForStart, waitForBox, answerBox, passStartupWarning, controlText, waitForControlText,
  servedImage } from './page.mjs';
import { tableText, fixedText, resourceId, format, pageText } from './texts.mjs';

const IDC_STATUS = resourceId('IDC_STATUS');
const IDC_DEVICE = resourceId('IDC_DEVICE');
const IDC_VERSIONCHECK = resourceId('IDC_VERSIONCHECK');
const IDC_RESCAN = resourceId('IDC_RESCAN');
const IDC_PROGRESS = resourceId('IDC_PROGRESS');
const EXECUTE = IDOK;
const UPDATE_COMPLETED = tableText(resourceId('IDS_UPDATE_COMPLETED'));
const MAIN = { address: 0x25a000, length: 0x19a000 };
const BLOCK = 2048;

let chromium;
let image;
before(async () => {
  image = servedImage();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
});

// Opens the page with the stand-in (and the script beforeLoad), passes the start-up warning (by
// passWarning), runs body, and closes the page; on failure the page's console is shown.
async function withWindow(standin, body, { beforeLoad = '', passWarning = passStartupWarning } = {}) {
  const session = await openPage(chromium.browser, { standin, beforeLoad });
  try {
    assert.equal(await waitForStart(session.page), 'ready', await pageError(session.page));
    await passWarning(session.page);
    await body(session);
  } catch (error) {
    error.message += `\npage console:\n${session.consoleLines.join('\n')}`;
    throw error;
  } finally {
    await session.close();
  }
}

const pageError = (page) => page.$eval('#page-error', (el) => el.textContent).catch(() => '');
const normalise = (text) => text.replace(/\r\n/g, '\n');
const mainSha = (page) => page.evaluate(({ address, length }) => window.__standin.regionSha256(address, length), MAIN);
const snapshot = (page) => page.evaluate(() => window.__standin.snapshot());

async function updateToCompletion(page) {
  await page.click(ctl(EXECUTE));
  await waitForControlText(page, IDC_STATUS, UPDATE_COMPLETED);
}

for (const portShape of ['windows-driver', 'windows-class', 'linux']) {
  test(`update to the served image (${portShape} port names)`, async () => {
    await withWindow({ portShape }, async ({ page }) => {
      assert.equal(normalise(await controlText(page, IDC_DEVICE)), normalise(fixedText('DEVICE_FOUND_TEXT')));
      assert.notEqual(await mainSha(page), image.sha256, 'the device starts with other firmware');
      await updateToCompletion(page);
      assert.equal(await mainSha(page), image.sha256, 'MAIN holds the image');
      assert.equal(await page.evaluate(() => window.__standin.readTag('main')), image.tag);
    });
  });
}

test('version check shows the device\'s tags beside the image\'s', async () => {
  await withWindow({ tags: { boot: '1.00', updater: '1.01', main: '1.10' } }, async ({ page }) => {
    await page.click(ctl(IDC_VERSIONCHECK));
    const box = await waitForBox(page);
    assert.equal(box.caption, fixedText('VERSION_REPORT_CAPTION'));
    const expected = format(fixedText('VERSION_REPORT_FORMAT'), '1.00', '  ', '    ', '1.01', '  ', '    ', '1.10', '->',
      image.tag);
    assert.equal(normalise(box.text), expected);
    await answerBox(page);
    const reads = (await snapshot(page)).received.filter((r) => r.kind === 'read-memory').map((r) => r.address);
    assert.deepEqual(reads, [0x03ffe0, 0x219fe0, 0x3f3fe0]);
  });
});

test('no device: the window says so and offers the port picker', async () => {
  await withWindow({ noDevice: true, portShape: 'linux' }, async ({ page }) => {
    assert.equal(await controlText(page, IDC_DEVICE), fixedText('DEVICE_NONE_TEXT'));
    assert.ok(await page.$('#port-picker'), 'the port picker is offered');
  });
});

test('port names discovery does not know: the picked pair is used', async () => {
  await withWindow({ portShape: 'mac' }, async ({ page }) => {
    await page.waitForSelector('#port-picker #pick-in');
    await page.select('#pick-in', await optionValue(page, '#pick-in', 'VEXO KTD-4 Port 2'));
    await page.select('#pick-out', await optionValue(page, '#pick-out', 'VEXO KTD-4 Port 2'));
    await page.click('#pick-use');
    await page.waitForFunction((selector) => !document.querySelector(selector)?.disabled, {}, ctl(IDC_VERSIONCHECK));
    await page.click(ctl(IDC_VERSIONCHECK));
    const box = await waitForBox(page);
    assert.equal(box.caption, fixedText('VERSION_REPORT_CAPTION'));
  });
});

// The instance number is claimed with a Web Lock of the origin: a second tab of the same browser
// takes 2 while the first holds 1, and once the first is closed the next tab takes 1 again.
test('tabs take the lowest free instance number, as copies of the program do', async () => {
  const session = await openPage(chromium.browser, { standin: { portShape: 'linux' } });
  const title = async (tab) => {
    assert.equal(await waitForStart(tab), 'ready', await pageError(tab));
    await passStartupWarning(tab);
    await tab.waitForFunction(() => document.getElementById('window-title').textContent !== '');
    return tab.$eval('#window-title', (el) => el.textContent);
  };
  try {
    assert.equal(await title(session.page), fixedText('INSTANCE_NAME_FIRST'));
    const second = await session.newTab();
    assert.equal(await title(second), format(fixedText('INSTANCE_NAME_FORMAT'), 2));
    const locksHeld = () => second.evaluate(async () => (await navigator.locks.query()).held.length);
    assert.equal(await locksHeld(), 2);
    await session.page.close();
    // A closed tab's lock is given back by the browser shortly after: wait for that.
    await second.waitForFunction(async () => (await navigator.locks.query()).held.length === 1);
    const third = await session.newTab();
    assert.equal(await title(third), fixedText('INSTANCE_NAME_FIRST'));
  } catch (error) {
    error.message += `\npage console:\n${session.consoleLines.join('\n')}`;
    throw error;
  } finally {
    await session.close();
  }
});

async function optionValue(page, select, label) {
  return page.$eval(select, (el, label) => [...el.options].find((o) => o.textContent === label)?.value, label);
}

test('device not in its update mode: the window asks for it and nothing is erased', async () => {
  await withWindow({ updateMode: false }, async ({ page }) => {
    await page.click(ctl(EXECUTE));
    const box = await waitForBox(page);
    assert.equal(box.text, tableText(resourceId('IDS_SET_UPDATE_MODE')));
    await answerBox(page);
    const kinds = (await snapshot(page)).received.map((r) => r.kind);
    assert.ok(kinds.includes('start-update'));
    assert.ok(!kinds.includes('erase-range') && !kinds.includes('write-block'), kinds.join(' '));
  });
});

test('a block rejected a few times is sent again and the update completes', async () => {
  const address = MAIN.address + 10 * BLOCK;
  await withWindow({ rejectBlock: { address, status: 0x33, times: 3 } }, async ({ page }) => {
    await updateToCompletion(page);
    assert.equal(await mainSha(page), image.sha256);
    const sent = (await snapshot(page)).received.filter((r) => r.kind === 'write-block' && r.address === address);
    assert.equal(sent.length, 4, 'three rejections, then the block written');
  });
});

test('a block rejected every time ends the update with the transfer error', async () => {
  const address = MAIN.address + 5 * BLOCK;
  await withWindow({ rejectBlock: { address, status: 0x33 } }, async ({ page }) => {
    await page.click(ctl(EXECUTE));
    const box = await waitForBox(page);
    assert.equal(box.text, tableText(resourceId('IDS_TRANSFER_ERROR')));
    await answerBox(page);
    const sent = (await snapshot(page)).received.filter((r) => r.kind === 'write-block' && r.address === address);
    assert.equal(sent.length, 32, 'the 32nd failure in a row ends the programming');
    assert.notEqual(await controlText(page, IDC_STATUS), UPDATE_COMPLETED);
  });
});

test('a lost block acknowledgement: the block is sent again and the update completes', async () => {
  await withWindow({ dropAnswerOf: { kind: 'write-block', nth: 7 } }, async ({ page }) => {
    await updateToCompletion(page);
    assert.equal(await mainSha(page), image.sha256);
    const blocks = (await snapshot(page)).received.filter((r) => r.kind === 'write-block');
    assert.equal(blocks[7].address, blocks[6].address, 'the unanswered block went out again');
  });
});

// The browser's side of an operation under way, played before the page loads: a screen wake lock
// that records its requests and releases, and a tab the test hides and shows (a hidden tab loses
// its wake lock, as in the browser).
const TAB_AND_WAKE_LOCK = `
  window.__wakeLocks = [];
  Object.defineProperty(navigator, 'wakeLock', { configurable: true, value: {
    request: async (type) => {
      const sentinel = new EventTarget();
      Object.assign(sentinel, { type, released: false, async release() {
        if (sentinel.released) return;
        sentinel.released = true;
        sentinel.dispatchEvent(new Event('release'));
      } });
      window.__wakeLocks.push(sentinel);
      return sentinel;
    } } });
  let tabHidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => tabHidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true,
    get: () => (tabHidden ? 'hidden' : 'visible') });
  window.__setTabHidden = (hidden) => {
    tabHidden = hidden;
    if (hidden) window.__wakeLocks.forEach((sentinel) => sentinel.release());
    document.dispatchEvent(new Event('visibilitychange'));
  };`;

test('an update keeps the screen on, warns while its tab is hidden, shows the time left and asks before the tab closes', async () => {
  await withWindow({ holdAnswersFrom: { kind: 'write-block', nth: 5 } }, async ({ page }) => {
    const locks = () => page.evaluate(() => window.__wakeLocks.map((s) => ({ type: s.type, released: s.released })));
    const warning = () => page.$eval('#hidden-warning', (el) => ({ shown: !el.hidden, text: el.textContent }));
    // Whether closing the tab now would make the browser ask first.
    const asksBeforeLeaving = () => page.evaluate(() => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    const title = await page.title();
    assert.equal(await asksBeforeLeaving(), false);
    await page.click(ctl(EXECUTE));
    // Held at the fifth block: the update is under way until the answers are let go.
    await page.waitForFunction(() => window.__standin.snapshot().heldCount > 0);
    await page.waitForFunction(() => window.__wakeLocks.length === 1);
    assert.deepEqual(await locks(), [{ type: 'screen', released: false }]);
    assert.equal((await warning()).shown, false);
    assert.equal(await asksBeforeLeaving(), true);

    await page.evaluate(() => window.__setTabHidden(true));
    await page.waitForFunction(() => !document.getElementById('hidden-warning').hidden);
    assert.equal((await warning()).text, pageText('hidden'));
    assert.equal(await page.title(), pageText('hiddenTitle') + title);

    await page.evaluate(() => window.__setTabHidden(false));
    await page.waitForFunction(() => window.__wakeLocks.length === 2);
    assert.deepEqual(await warning(), { shown: true, text: pageText('wasHidden') }, 'the warning stays, saying what happened');
    assert.equal(await page.title(), title);

    // Below the window: the bar's percentage and, after a few seconds, the time left.
    const note = await page.waitForFunction(() => {
      const text = document.getElementById('progress-note').textContent;
      return /left$/.test(text) && text;
    });
    const bar = await page.$eval(ctl(IDC_PROGRESS), (el) => ({ value: el.value, max: el.max }));
    const percent = String(Math.floor((100 * bar.value) / bar.max));
    const left = pageText('progressLeft').replace('{percent}', percent);
    const [before, after] = left.split('{left}');
    const shown = await note.jsonValue();
    assert.ok(shown.startsWith(before) && shown.endsWith(after), `${shown} for ${JSON.stringify(bar)}`);
    assert.match(shown.slice(before.length, shown.length - after.length),
      new RegExp(`^(${pageText('seconds').replace('{n}', '\\d+')}|${pageText('minutes').replace('{n}', '\\d+')})$`));

    await page.evaluate(() => window.__standin.releaseHeld());
    await waitForControlText(page, IDC_STATUS, UPDATE_COMPLETED);
    await page.waitForFunction(() => document.getElementById('progress-note').hidden);
    await page.waitForFunction(() => document.getElementById('hidden-warning').hidden);
    await page.waitForFunction(() => window.__wakeLocks.every((s) => s.released));
    assert.equal(await mainSha(page), image.sha256);
    assert.equal(await asksBeforeLeaving(), false);

    // Hidden with nothing under way: no warning, no lock.
    await page.evaluate(() => window.__setTabHidden(true));
    await page.evaluate(() => window.__setTabHidden(false));
    assert.equal((await warning()).shown, false);
    assert.equal((await locks()).length, 2);
  }, { beforeLoad: TAB_AND_WAKE_LOCK });
});

test('the keyboard alone runs an update, and a screen reader finds every part by name', async () => {
  await withWindow({}, async ({ page }) => {
    const tree = await page.accessibility.snapshot();
    const nodes = [];
    const walk = (node) => { nodes.push(node); (node.children ?? []).forEach(walk); };
    walk(tree);
    const named = (role, name) => nodes.some((n) => n.role === role && n.name === name);
    const title = await page.$eval('#window-title', (heading) => heading.textContent);
    for (const [role, name] of [['heading', title], ['progressbar', 'Progress'], ['status', 'Status'],
      ['status', 'Device'], ['button', 'Execute'], ['button', 'Exit'], ['button', 'Version Check']])
      assert.ok(named(role, name), `no ${role} named "${name}" in ${JSON.stringify(nodes.map((n) => [n.role, n.name]))}`);

    // Tab goes round the window's buttons in its order (the browser's own stops between are skipped).
    const stops = [];
    while (stops.length < 5) {
      await page.keyboard.press('Tab');
      const id = await page.evaluate(() => (document.activeElement === document.body ? '' :
        document.activeElement.id || document.activeElement.textContent));
      if (id) stops.push(id);
    }
    assert.deepEqual(stops.slice(0, 3), [`ctl-${IDCANCEL}`, `ctl-${IDC_RESCAN}`, `ctl-${IDC_VERSIONCHECK}`]);
    assert.match(stops[3], /^About /);
    assert.equal(stops[4], `ctl-${EXECUTE}`);

    await page.keyboard.press('Enter');
    await waitForControlText(page, IDC_STATUS, UPDATE_COMPLETED);
    assert.equal(await mainSha(page), image.sha256);
    assert.equal(await page.$eval(ctl(IDC_PROGRESS), (bar) => bar.value === bar.max), true);
  }, { passWarning: passWarningByKeyboard });
});

// Answers the start-up warning with the Enter key on the button that has the focus.
async function passWarningByKeyboard(page) {
  const box = await waitForBox(page);
  assert.equal(box.text, tableText(resourceId('IDS_CLOSE_APPS')));
  assert.equal(await page.evaluate(() => document.activeElement.closest('dialog.msgbox') !== null), true,
    'the box takes the focus');
  await page.keyboard.press('Enter');
  // Answered: the window scans, finds the device, names itself after it and offers Execute.
  await page.waitForFunction((selector) => !document.querySelector('dialog.msgbox[open]') &&
    document.querySelector(selector)?.disabled === false && document.getElementById('window-title').textContent,
  {}, ctl(EXECUTE));
}

// The browser the page believes it runs in, played before the page loads (user agent and brands).
const asBrowser = (brand, token) => `
  Object.defineProperty(Navigator.prototype, 'userAgent', { configurable: true,
    get: () => 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 ${token}' });
  Object.defineProperty(Navigator.prototype, 'userAgentData', { configurable: true,
    get: () => ({ brands: [{ brand: 'Chromium', version: '120' }, { brand: '${brand}', version: '120' }], mobile: false }) });`;

const startFailures = [
  ['Web MIDI missing', { permission: 'missing' }, '', 'noMidi'],
  ['SysEx refused (SecurityError)', { permission: 'sysex-refused' }, '', 'refusedChrome'],
  ['SysEx refused (NotAllowedError)', { permission: 'sysex-refused', sysexRefusal: 'NotAllowedError' }, '', 'refusedChrome'],
  ['SysEx refused in Edge', { permission: 'sysex-refused' }, asBrowser('Microsoft Edge', 'Edg/120.0.0.0'), 'refusedEdge'],
  ['SysEx refused in Opera', { permission: 'sysex-refused' }, asBrowser('Opera', 'OPR/106.0.0.0'), 'refusedOpera'],
  ['the system\'s MIDI failed to start', { permission: 'platform-failure' }, '', 'platform'],
];
for (const [what, standin, beforeLoad, text] of startFailures) {
  test(`${what}: the page says why it cannot start`, async () => {
    const session = await openPage(chromium.browser, { standin, beforeLoad });
    try {
      assert.equal(await waitForStart(session.page), 'error');
      assert.equal(await pageError(session.page), pageText(text));
      assert.ok(await session.page.$eval('#page-error', (el) => el.offsetParent !== null), 'the message is shown');
      assert.equal(await session.page.$eval('#connect', (el) => el.hidden), true, 'no Connect button beside it');
    } finally {
      await session.close();
    }
  });
}

// Counts the page's MIDI requests (the stand-in's requestMIDIAccess, wrapped).
const COUNT_MIDI_REQUESTS = `
  window.__midiRequests = 0;
  const standinRequest = Navigator.prototype.requestMIDIAccess;
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { configurable: true, writable: true,
    value(...args) { window.__midiRequests += 1; return standinRequest.apply(this, args); } });`;

test('the page says why it needs MIDI and asks for it only on Connect', async () => {
  const session = await openPage(chromium.browser, { beforeLoad: COUNT_MIDI_REQUESTS });
  const { page } = session;
  try {
    await page.waitForFunction(() => document.body.dataset.state === 'connect');
    const shown = await page.$eval('#connect', (el) => ({ visible: el.offsetParent !== null, text: el.textContent }));
    assert.equal(shown.visible, true);
    assert.match(shown.text, /System Exclusive/);
    assert.equal(await page.evaluate(() => window.__midiRequests), 0, 'no permission prompt before the click');
    assert.equal(await page.$eval('#window', (el) => el.hidden), true);
    await page.click('#connect-button');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    assert.equal(await page.evaluate(() => window.__midiRequests), 1);
    assert.equal(await page.$eval('#connect', (el) => el.hidden), true);
  } finally {
    await session.close();
  }
});

test('ports that vanish during an update: the page says how to get them back', async () => {
  await withWindow({ holdAnswersFrom: { kind: 'write-block', nth: 3 } }, async ({ page }) => {
    await page.click(ctl(EXECUTE));
    await page.waitForFunction(() => window.__standin.snapshot().heldCount > 0);
    assert.equal(await page.$eval('#ports-notice', (el) => el.hidden), true);
    await page.evaluate(() => window.__standin.unplug());
    await page.waitForFunction(() => !document.getElementById('ports-notice').hidden);
    assert.equal(await page.$eval('#ports-notice', (el) => el.textContent), pageText('portsGone'));
    // The window ends the operation on the lost device with its own box.
    await waitForBox(page);
  });
});

// The window sits in the middle of the page, below what the page says first, with its title on
// one line, at the widths of a small and a large browser window.
for (const width of [1000, 1400]) {
  test(`at ${width} px the window is centred below the introduction, its title on one line`, async () => {
    await withWindow({}, async ({ page }) => {
      await page.setViewport({ width, height: 900 });
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const title = document.getElementById('window-title');
        const lineHeight = parseFloat(getComputedStyle(title).fontSize) * 1.5;
        return { window: box('window').toJSON(), intro: document.querySelector('.intro').getBoundingClientRect().bottom,
          titleHeight: title.getBoundingClientRect().height, lineHeight, page: document.documentElement.clientWidth };
      });
      const left = layout.window.left;
      const right = layout.page - layout.window.right;
      assert.ok(Math.abs(left - right) <= 1, `centred: ${left} px left, ${right} px right`);
      assert.ok(layout.window.top > layout.intro, 'below the introduction');
      assert.ok(layout.titleHeight < layout.lineHeight, `one line: ${layout.titleHeight} px high`);
    });
  });
}

test('the page loads only from its own origin, isolated and under the content security policy', async () => {
  const session = await openPage(chromium.browser, {});
  try {
    await waitForStart(session.page);
    const headers = session.response.headers();
    assert.match(headers['content-security-policy'] ?? '', /default-src 'self'/);
    assert.equal(headers['cross-origin-opener-policy'], 'same-origin');
    assert.equal(headers['cross-origin-embedder-policy'], 'require-corp');
    assert.equal(await session.page.evaluate(() => crossOriginIsolated), true);
    const foreign = session.requests.filter((url) => !url.startsWith(`${session.origin}/`));
    assert.deepEqual(foreign, []);
    const inline = await session.page.$$eval('script:not([src])', (scripts) => scripts.length);
    assert.equal(inline, 0, 'no inline script');
    assert.ok(!session.consoleLines.some((line) => /Content Security Policy/i.test(line)), session.consoleLines.join('\n'));
  } finally {
    await session.close();
  }
});
