// The web page's time per block on this machine, beside the minimal Web MIDI page's: both run in
// headless Chromium against the browser tests' stand-in device (tests/apps/updater-web/standin/),
// which answers each message from a zero-delay timer. A hook installed after the stand-in stamps
// (performance.now()) every WriteBlock the page hands to send() and every block acknowledgement
// as the page's input handler gets it. Prints, for each page,
//   NAME: N blocks, turnaround median M ms (p90 P, mean A), period median M ms (mean A)
// where turnaround runs from a block's acknowledgement reaching the page to the next block's
// send(): the page's own share, what tools/bench/web-vs-native.sh reads on the device's side
// (there on top of the system's MIDI path), and period from one block's send() to the next.
// The stand-in's answer comes from two nested zero-delay timers, which Chromium holds back by
// 4 ms each once timers nest deep, as they do in the minimal page (its send() runs in the answer's
// task) but not in the updater page (its send() comes from the program's thread): the periods
// differ by that much for nothing the pages do. On this machine the updater page's turnaround
// also holds the hops between the program's threads, which the minimal page has none of. A fast
// machine hides what a slow one shows: --throttle 20 (Chromium's CPU throttling of the page's
// main thread) comes nearer the virtual machine of tools/bench/web-vs-native.sh.
// The updater page's update is the window's whole update (it reads the flash back too); only the
// blocks are compared. Needs the site (build-wasm-tests/site) and the browser tests' packages
// (npm ci in tests/apps/updater-web).
//
// Usage: node tools/bench/web-block-bench.mjs [--site DIR] [--runs N] [--only page|minimal] [--throttle N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const site = path.resolve(option('--site', path.join(repo, 'build-wasm-tests', 'site')));
const runs = Number(option('--runs', '1'));
const only = option('--only', '');
// Slows the page's main thread N times (Chromium's CPU throttling), as a slow machine would.
const throttle = Number(option('--throttle', '1'));
// The harness reads the site from the environment when it is loaded.
process.env.UPDATER_WEB_SITE = site;
const { launchBrowser, openPage } = await import('../../tests/apps/updater-web/harness.mjs');
const { IDOK, ctl, waitForStart, passStartupWarning, waitForControlText } = await import(
  '../../tests/apps/updater-web/page.mjs');
const { tableText, resourceId } = await import('../../tests/apps/updater-web/texts.mjs');

const MAKER = 0x52;
const WRITE_BLOCK = 0x02;
// Stamps the page's WriteBlock sends and the acknowledgements it is handed, in window.__blockTimes.
const HOOK = `(() => {
  const times = { sends: [], acks: [] };
  window.__blockTimes = times;
  const isBlock = (d) => d.length > 5 && d[0] === 0xf0 && d[1] === ${MAKER} && d[4] === ${WRITE_BLOCK};
  const original = Navigator.prototype.requestMIDIAccess;
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { configurable: true, writable: true,
    value: async function (opts) {
      const access = await original.call(this, opts);
      for (const output of access.outputs.values()) {
        const send = output.send;
        output.send = function (data) {
          if (isBlock(data)) times.sends.push(performance.now());
          return send.call(this, data);
        };
      }
      for (const input of access.inputs.values()) {
        const proto = Object.getPrototypeOf(input);
        const d = Object.getOwnPropertyDescriptor(proto, 'onmidimessage');
        let handler = null;
        Object.defineProperty(input, 'onmidimessage', { configurable: true,
          get: () => handler,
          set: (h) => {
            handler = h;
            d.set.call(input, h ? function (event) {
              if (isBlock(event.data)) times.acks.push(performance.now());
              return h.call(this, event);
            } : h);
          } });
      }
      return access;
    } });
})();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const p90 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * 0.9))] : NaN;
};
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

// Turnarounds: each send after the first, from the last acknowledgement before it.
function figures({ sends, acks }) {
  const turn = [];
  const period = [];
  let a = 0;
  for (let i = 1; i < sends.length; ++i) {
    period.push(sends[i] - sends[i - 1]);
    while (a + 1 < acks.length && acks[a + 1] < sends[i]) ++a;
    if (acks[a] !== undefined && acks[a] < sends[i] && acks[a] > sends[i - 1]) turn.push(sends[i] - acks[a]);
  }
  return { blocks: sends.length, turn, period };
}

function report(name, f) {
  const ms = (x) => x.toFixed(2);
  console.log(`${name}: ${f.blocks} blocks, turnaround median ${ms(median(f.turn))} ms (p90 ${ms(p90(f.turn))}, ` +
    `mean ${ms(mean(f.turn))}), period median ${ms(median(f.period))} ms (mean ${ms(mean(f.period))})`);
  return { turn: median(f.turn), period: median(f.period) };
}

async function runPage(browser) {
  const session = await openPage(browser, { folder: site, standin: { portShape: 'linux' }, beforeLoad: HOOK });
  try {
    if ((await waitForStart(session.page)) !== 'ready') throw new Error('the page did not start');
    await passStartupWarning(session.page);
    if (throttle > 1) await session.page.emulateCPUThrottling(throttle);
    await session.page.click(ctl(IDOK));
    await waitForControlText(session.page, resourceId('IDC_STATUS'), tableText(resourceId('IDS_UPDATE_COMPLETED')));
    return figures(await session.page.evaluate(() => window.__blockTimes));
  } catch (error) {
    error.message += `\npage console:\n${session.consoleLines.join('\n')}`;
    throw error;
  } finally {
    await session.close();
  }
}

async function runMinimal(browser) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'web-block-bench-'));
  for (const file of ['index.html', 'minimal.mjs', 'messages.mjs'])
    fs.copyFileSync(path.join(here, 'minimal-webmidi', file), path.join(folder, file));
  fs.cpSync(path.join(site, 'firmware'), path.join(folder, 'firmware'), { recursive: true });
  const session = await openPage(browser, { folder, standin: { portShape: 'linux' }, beforeLoad: HOOK });
  try {
    await session.page.waitForFunction(() => window.__minimal && window.__minimal.phase !== 'loading');
    const prepared = await session.page.evaluate(() => window.__minimal);
    if (prepared.phase !== 'ready') throw new Error(`the minimal page did not start: ${prepared.error}`);
    if (throttle > 1) await session.page.emulateCPUThrottling(throttle);
    await session.page.evaluate(() => window.minimalUpdate('VEXO KTD-4'));
    return figures(await session.page.evaluate(() => window.__blockTimes));
  } finally {
    await session.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const chromium = await launchBrowser();
try {
  for (let run = 0; run < runs; ++run) {
    const page = only === 'minimal' ? null : report('page', await runPage(chromium.browser));
    const minimal = only === 'page' ? null : report('minimal', await runMinimal(chromium.browser));
    if (page && minimal)
      console.log(`page/minimal: turnaround ${(page.turn / minimal.turn).toFixed(2)}, ` +
        `period ${(page.period / minimal.period).toFixed(2)}`);
  }
} finally {
  await chromium.close();
}
