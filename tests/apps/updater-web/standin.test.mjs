// The stand-in device on its own, driven by the messages the updater sends, byte for byte: its
// answers are what the updater's dispatcher reads, and its flash ends as the commands say.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
let chromium;
before(async () => {
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
});

// Opens the device's second port pair, sends each message and collects every answer until each
// message has had its expected number of answers (the stand-in answers on a timer, never inside
// send()).
async function exchange(standin, messages, answersExpected) {
  const session = await openPage(chromium.browser, { folder: FIXTURES, standin, pagePath: '/blank.html' });
  try {
    return await session.page.evaluate(async (messages, answersExpected) => {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const input = [...access.inputs.values()].find((p) => /MIDIIN2|MIDI 2/.test(p.name));
      const output = [...access.outputs.values()].find((p) => /MIDIOUT2|MIDI 2/.test(p.name));
      const answers = [];
      let wake = () => {};
      input.onmidimessage = (event) => {
        answers.push(Array.from(event.data));
        wake();
      };
      const results = [];
      for (let i = 0; i < messages.length; ++i) {
        const before = answers.length;
        output.send(messages[i]);
        while (answers.length < before + answersExpected[i]) await new Promise((resolve) => (wake = resolve));
        // Any later answer would show up here as one too many.
        await new Promise((resolve) => setTimeout(resolve, 50));
        results.push(answers.slice(before));
      }
      return { results, snapshot: window.__standin.snapshot(), mainTag: window.__standin.readTag('main') };
    }, messages, answersExpected);
  } finally {
    await session.close();
  }
}

const hex = (text) => text.trim().split(/\s+/).map((b) => parseInt(b, 16));

test('identity, start, erase, a block, a read and finish, answered byte for byte', async () => {
  const messages = [
    hex('F0 7E 00 06 01 F7'),
    hex('F0 52 00 69 01 F7'),
    hex('F0 52 00 69 0A 00 40 16 01 00 00 40 66 00 00 F7'),
    hex('F0 52 00 69 02 00 40 16 01 00 03 00 50 00 01 7F 21 47 4B 2C 0D F7'),
    hex('F0 52 00 69 60 30 00 40 16 01 00 04 00 00 00 00 F7'),
    hex('F0 52 00 69 60 30 60 7F 7C 01 00 04 00 00 00 00 F7'),
    hex('F0 52 00 69 04 F7'),
  ];
  const { results, snapshot } = await exchange({}, messages, [1, 1, 1, 1, 1, 1, 1]);
  assert.deepEqual(results[0], [hex('F0 7E 00 06 02 52 69 00 00 00 31 30 30 30 F7')]);
  assert.deepEqual(results[1], [hex('F0 52 00 69 00 00 F7')]);
  assert.deepEqual(results[2], [hex('F0 52 00 69 00 00 F7')]);
  assert.deepEqual(results[3], [hex('F0 52 00 69 02 00 F7')], 'block acknowledgement');
  // The block's three bytes and the erased fourth, packed with their CRC.
  const read = results[4][0];
  assert.deepEqual(read.slice(0, 11), hex('F0 52 00 69 60 04 30 00 00 04 00'));
  assert.deepEqual(read.slice(11, 16), hex('58 00 01 7F 7F'));
  assert.equal(read.length, 11 + 5 + 5 + 1);
  // The MAIN tag was erased with the region.
  assert.deepEqual(results[5][0].slice(11, 16), hex('78 7F 7F 7F 7F'));
  assert.deepEqual(results[6], [hex('F0 52 00 69 00 00 F7')]);
  assert.equal(snapshot.session, false);
  assert.deepEqual(snapshot.received.map((r) => r.kind),
    ['identity-request', 'start-update', 'erase-range', 'write-block', 'read-memory', 'read-memory', 'finish-update']);
});

test('the version tags in flash read back as set', async () => {
  const read = (address) => hex(`F0 52 00 69 60 30 ${address} 04 00 00 00 00 F7`);
  const { results } = await exchange({ tags: { main: '1.12' } },
    [read('60 7F 0F 00 00'), read('60 3F 06 01 00'), read('60 7F 7C 01 00')], [1, 1, 1]);
  const tag = (reply) => String.fromCharCode(...reply.slice(12, 16));
  assert.deepEqual(results.map(([reply]) => tag(reply)), ['1.00', '1.00', '1.12']);
});

const refusals = [
  ['normal mode: update commands get status 11', { updateMode: false },
    [hex('F0 52 00 69 01 F7')], [hex('F0 52 00 69 00 0B F7')]],
  ['a block before StartUpdate is refused', {},
    [hex('F0 52 00 69 02 00 40 16 01 00 03 00 50 00 01 7F 21 47 4B 2C 0D F7')], [hex('F0 52 00 69 00 14 F7')]],
  ['a block with a wrong CRC is refused', {},
    [hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 02 00 40 16 01 00 03 00 50 00 01 7F 21 47 4B 2C 0C F7')],
    [hex('F0 52 00 69 00 00 F7'), hex('F0 52 00 69 00 11 F7')]],
  ['a block over old firmware without an erase fails to program', {},
    [hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 02 00 40 16 01 00 03 00 50 00 01 7F 21 47 4B 2C 0D F7')],
    [hex('F0 52 00 69 00 00 F7'), hex('F0 52 00 69 00 12 F7')]],
  ['the rejected block gets the status the test asked for', { rejectBlock: { address: 0x25a000, status: 0x33 } },
    [hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 02 00 40 16 01 00 03 00 50 00 01 7F 21 47 4B 2C 0D F7')],
    [hex('F0 52 00 69 00 00 F7'), hex('F0 52 00 69 00 33 F7')]],
];
for (const [what, standin, messages, expected] of refusals) {
  test(what, async () => {
    const { results } = await exchange(standin, messages, messages.map(() => 1));
    assert.deepEqual(results.map((answers) => answers[0]), expected);
  });
}

test('the answer to the n-th message is dropped, the message still carried out', async () => {
  const messages = [hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 04 F7')];
  const { results, snapshot } = await exchange({ dropAnswerTo: [1] }, messages, [0, 1]);
  assert.deepEqual(results, [[], [hex('F0 52 00 69 00 00 F7')]], 'finish found the session the start opened');
  assert.deepEqual(snapshot.received.map((r) => r.answered), [false, true]);
});

test('the answer to the n-th message of a kind is dropped', async () => {
  const status = hex('F0 52 00 69 00 00 F7');
  const messages = [hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 01 F7'), hex('F0 52 00 69 01 F7')];
  const { results } = await exchange({ dropAnswerOf: { kind: 'start-update', nth: 2 } }, messages, [1, 0, 1]);
  assert.deepEqual(results, [[status], [], [status]]);
});

test('a read longer than 2048 bytes comes in replies of 2048 at most', async () => {
  const { results } = await exchange({}, [hex('F0 52 00 69 60 30 00 40 16 01 00 00 28 00 00 00 F7')], [3]);
  assert.deepEqual(results[0].map((reply) => reply[9] | (reply[10] << 7)), [2048, 2048, 1024]);
});

const permissions = [
  ['missing', {}, 'no requestMIDIAccess'],
  ['sysex-refused', {}, 'SecurityError'],
  ['sysex-refused', { sysexRefusal: 'NotAllowedError' }, 'NotAllowedError'],
  ['platform-failure', {}, 'InvalidStateError: Platform dependent initialization failed.'],
];
for (const [permission, extra, expected] of permissions) {
  test(`permission ${permission}${extra.sysexRefusal ? ' (' + extra.sysexRefusal + ')' : ''}: ${expected}`, async () => {
    const session = await openPage(chromium.browser,
      { folder: FIXTURES, standin: { permission, ...extra }, pagePath: '/blank.html' });
    try {
      const outcome = await session.page.evaluate(async () => {
        if (!('requestMIDIAccess' in navigator)) return 'no requestMIDIAccess';
        try {
          await navigator.requestMIDIAccess({ sysex: true });
          return 'granted';
        } catch (error) {
          return error.name === 'InvalidStateError' ? `${error.name}: ${error.message}` : error.name;
        }
      });
      assert.equal(outcome, expected);
    } finally {
      await session.close();
    }
  });
}

test('send() refuses malformed SysEx at once, and SysEx without the grant', async () => {
  const session = await openPage(chromium.browser, { folder: FIXTURES, pagePath: '/blank.html' });
  try {
    const outcome = await session.page.evaluate(async () => {
      const names = [];
      const attempt = (output, bytes) => {
        try {
          output.send(bytes);
          names.push('sent');
        } catch (error) {
          names.push(error.name);
        }
      };
      const withSysex = [...(await navigator.requestMIDIAccess({ sysex: true })).outputs.values()][1];
      attempt(withSysex, [0xf0, 0x52, 0x80, 0xf7]);
      attempt(withSysex, [0xf0, 0x52]);
      attempt(withSysex, [0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]);
      const without = [...(await navigator.requestMIDIAccess()).outputs.values()][1];
      attempt(without, [0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]);
      return names;
    });
    assert.deepEqual(outcome, ['TypeError', 'TypeError', 'sent', 'InvalidAccessError']);
  } finally {
    await session.close();
  }
});

test('the device sends only on its second port pair, and a closed input delivers nothing', async () => {
  const session = await openPage(chromium.browser, { folder: FIXTURES, pagePath: '/blank.html' });
  try {
    const counts = await session.page.evaluate(async () => {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const inputs = [...access.inputs.values()];
      const outputs = [...access.outputs.values()];
      const got = [0, 0];
      inputs[0].onmidimessage = () => ++got[0];
      outputs[0].send([0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]);
      outputs[1].send([0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]);
      await new Promise((resolve) => setTimeout(resolve, 200));
      inputs[1].onmidimessage = () => ++got[1];
      outputs[1].send([0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]);
      while (got[1] === 0) await new Promise((resolve) => setTimeout(resolve, 10));
      return { got, received: window.__standin.snapshot().received.length };
    });
    assert.deepEqual(counts, { got: [0, 1], received: 2 });
  } finally {
    await session.close();
  }
});
