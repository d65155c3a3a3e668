// The minimal Web MIDI update, the yardstick of tools/bench/web-vs-native.sh: what the protocol
// needs to write the MAIN image into the device, and nothing else. On load it fetches image 143 as
// the site carries it (firmware/manifest.json: length and SHA-256 checked) and asks for MIDI
// access with SysEx. minimalUpdate(deviceName) then
//   1. finds the device's second port pair by name ("<device> MIDI 2" as the Linux sequencer
//      names it, "<device> MIDIIN2" / "MIDIOUT2" as Windows does);
//   2. sends the IdentityRequest and takes the model byte of the IdentityReply;
//   3. StartUpdate, then EraseRange of MAIN's last 4096 bytes and of the whole region;
//   4. each 2048-byte block as one WriteBlock, its acknowledgement awaited before the next;
//   5. FinishUpdate.
// Every command waits for its one answer; any other answer, an error status or no answer within
// ANSWER_LIMIT_MS ends the run as failed: no retries, no reads of the flash, no pauses, no UI.
// The time runs from the call (the ports not yet found) to FinishUpdate's answer, taken in the page
// (performance.now()), with the moment each step ended. The state is in window.__minimal for the driver
// (tools/bench/minimal-webmidi/run.mjs).
import * as msg from './messages.mjs';

// A guard against a hang, not a measure: far beyond any answer's time under emulation.
const ANSWER_LIMIT_MS = 60000;

const state = { phase: 'loading', error: null };
window.__minimal = state;

let image = null;
let access = null;

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function prepare() {
  const manifest = await (await fetch('firmware/manifest.json', { cache: 'no-store' })).json();
  const entry = manifest.images.find((i) => i.id === msg.MAIN_IMAGE_ID);
  if (!entry || !/^[0-9A-Za-z._-]+$/.test(entry.file)) throw new Error(`no image ${msg.MAIN_IMAGE_ID} in the manifest`);
  const response = await fetch(`firmware/${entry.file}`, { cache: 'no-store' });
  if (!response.ok) throw new Error(`firmware/${entry.file}: HTTP ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.length !== msg.MAIN_SIZE || bytes.length !== entry.size) throw new Error(`image ${entry.id} is ${bytes.length} bytes`);
  if ((await sha256Hex(bytes)) !== entry.sha256) throw new Error(`image ${entry.id}: SHA-256 differs from the manifest`);
  image = bytes;
  access = await navigator.requestMIDIAccess({ sysex: true });
}

function findPort(ports, deviceName, windowsFragment) {
  const found = [...ports.values()].filter(
    (p) => p.name.includes(deviceName) && (p.name.endsWith(' MIDI 2') || p.name.includes(windowsFragment)));
  if (found.length !== 1) {
    const names = [...ports.values()].map((p) => p.name);
    throw new Error(`${found.length} ports of ${JSON.stringify(deviceName)} pair 2 among ${JSON.stringify(names)}`);
  }
  return found[0];
}

window.minimalUpdate = async (deviceName) => {
  const t0 = performance.now();
  const steps = {};
  const mark = (name) => {
    steps[name] = (performance.now() - t0) / 1000;
  };
  const input = findPort(access.inputs, deviceName, 'MIDIIN2');
  const output = findPort(access.outputs, deviceName, 'MIDIOUT2');
  await Promise.all([input.open(), output.open()]);

  // One command at a time: its answer settles the awaited exchange; an answer with none awaited is
  // a stray, which fails the run.
  let awaited = null;
  const strays = [];
  input.onmidimessage = (event) => {
    const m = event.data;
    if (m[0] !== msg.START) return;  // not SysEx: nothing of the device's protocol
    if (!awaited) {
      strays.push(msg.hex(m.subarray(0, 8)));
      return;
    }
    const { take, resolve, reject, timer } = awaited;
    awaited = null;
    clearTimeout(timer);
    try {
      resolve(take(m));
    } catch (error) {
      reject(error);
    }
  };
  const exchange = (message, what, take) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        awaited = null;
        reject(new Error(`no answer to ${what} within ${ANSWER_LIMIT_MS} ms`));
      }, ANSWER_LIMIT_MS);
      awaited = { take, resolve, reject, timer };
      output.send(message);
    });
  const unexpected = (what, m) => new Error(`the answer to ${what} was ${msg.hex(m.subarray(0, 8))}`);
  const statusOk = (model, what) => (m) => {
    if (msg.statusCode(m, model) !== msg.STATUS_OK) throw unexpected(what, m);
  };

  try {
    const model = await exchange(msg.identityRequest(), 'the identity request', (m) => {
      const reply = msg.identityReplyModel(m);
      if (reply === null || !msg.ACCEPTED_MODELS.includes(reply)) throw unexpected('the identity request', m);
      return reply;
    });
    mark('identified');
    await exchange(msg.startUpdate(model), 'StartUpdate', statusOk(model, 'StartUpdate'));
    const tail = msg.MAIN_ADDRESS + msg.MAIN_SIZE - msg.ERASE_TAIL_SIZE;
    await exchange(msg.eraseRange(model, tail, msg.ERASE_TAIL_SIZE), 'the erase of the tail', statusOk(model, 'EraseRange'));
    await exchange(msg.eraseRange(model, msg.MAIN_ADDRESS, msg.MAIN_SIZE), 'the erase', statusOk(model, 'EraseRange'));
    mark('erased');
    let blocks = 0;
    for (let offset = 0; offset < image.length; offset += msg.PROGRAM_BLOCK_SIZE) {
      const data = image.subarray(offset, Math.min(offset + msg.PROGRAM_BLOCK_SIZE, image.length));
      const what = `the block at 0x${(msg.MAIN_ADDRESS + offset).toString(16)}`;
      await exchange(msg.writeBlock(model, msg.MAIN_ADDRESS + offset, data), what, (m) => {
        if (!msg.isBlockAcknowledgement(m, model)) throw unexpected(what, m);
      });
      ++blocks;
    }
    mark('written');
    await exchange(msg.finishUpdate(model), 'FinishUpdate', statusOk(model, 'FinishUpdate'));
    mark('finished');
    if (strays.length) throw new Error(`answers with no command awaiting them: ${strays.join(', ')}`);
    return { seconds: steps.finished, steps, blocks, model };
  } finally {
    input.onmidimessage = null;
  }
};

prepare().then(
  () => {
    state.phase = 'ready';
  },
  (error) => {
    state.phase = 'failed';
    state.error = `${error.name}: ${error.message}`;
  },
);
