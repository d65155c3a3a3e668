// The minimal Web MIDI page's message builder (tools/bench/minimal-webmidi/messages.mjs): the
// documented bytes of the C++ codec's and catalogue's tests (tests/core/protocol/codec/CodecTest.cpp,
// tests/core/protocol/catalogue/CatalogueTest.cpp), a whole block packed and read back, and its
// flash numbers against the C++ headers they copy.
// Run: node --test tests/tools/bench/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as msg from '../../../tools/bench/minimal-webmidi/messages.mjs';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const bytes = (...values) => Uint8Array.from(values);
const digits = Uint8Array.from('123456789', (c) => c.charCodeAt(0));

test('the payload forms give the codec tests\' documented bytes', () => {
  const cases = [
    ['Pack7 of eight bytes', (out) => msg.pack7(bytes(0x80, 0x01, 0xff, 0x7f, 0x00, 0x81, 0x02, 0x03), out, 0),
      [0x52, 0x00, 0x01, 0x7f, 0x7f, 0x00, 0x01, 0x02, 0x00, 0x03]],
    ['Pack7 of nothing', (out) => msg.pack7(bytes(), out, 0), []],
    ['Put7x5 0', (out) => (msg.put7x5(0, out, 0), 5), [0x00, 0x00, 0x00, 0x00, 0x00]],
    ['Put7x5 0xFFFFFFFF', (out) => (msg.put7x5(0xffffffff, out, 0), 5), [0x7f, 0x7f, 0x7f, 0x7f, 0x0f]],
    ['Put7x5 0x3F3FE0', (out) => (msg.put7x5(0x3f3fe0, out, 0), 5), [0x60, 0x7f, 0x7c, 0x01, 0x00]],
    ['Put7x5 0x25A000', (out) => (msg.put7x5(0x25a000, out, 0), 5), [0x00, 0x40, 0x16, 0x01, 0x00]],
    ['Put7x5 0x19A000', (out) => (msg.put7x5(0x19a000, out, 0), 5), [0x00, 0x40, 0x66, 0x00, 0x00]],
    ['Put7x5 0xD592E3A1', (out) => (msg.put7x5(0xd592e3a1, out, 0), 5), [0x21, 0x47, 0x4b, 0x2c, 0x0d]],
    ['Put7x5 0x80000000', (out) => (msg.put7x5(0x80000000, out, 0), 5), [0x00, 0x00, 0x00, 0x00, 0x08]],
    ['Put7x2 3', (out) => (msg.put7x2(3, out, 0), 2), [0x03, 0x00]],
    ['Put7x2 2047', (out) => (msg.put7x2(2047, out, 0), 2), [0x7f, 0x0f]],
    ['Put7x2 2048', (out) => (msg.put7x2(2048, out, 0), 2), [0x00, 0x10]],
    ['Put7x2 16383', (out) => (msg.put7x2(16383, out, 0), 2), [0x7f, 0x7f]],
  ];
  for (const [name, build, expected] of cases) {
    const out = new Uint8Array(expected.length + 4).fill(0xee);
    const n = build(out);
    assert.deepEqual([...out.subarray(0, n)], expected, name);
    assert.equal(out[n], 0xee, `${name}: wrote past its end`);
  }
  assert.equal(msg.crc32(digits), 0x340bc6d9);
  assert.equal(msg.crc32(bytes()), 0xffffffff);
  assert.equal(msg.crc32(bytes(0x80, 0x01, 0xff)), 0xd592e3a1);
  for (const [n, packed] of [[0, 0], [6, 7], [7, 8], [2047, 2340], [2048, 2341]])
    assert.equal(msg.packedLength(n), packed, `PackedLength(${n})`);
});

test('the host\'s commands are the catalogue tests\' bytes', () => {
  const cases = [
    ['IdentityRequest', msg.identityRequest(), [0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7]],
    ['StartUpdate', msg.startUpdate(0x69), [0xf0, 0x52, 0x00, 0x69, 0x01, 0xf7]],
    ['FinishUpdate', msg.finishUpdate(0x6a), [0xf0, 0x52, 0x00, 0x6a, 0x04, 0xf7]],
    ['EraseRange of MAIN', msg.eraseRange(0x69, 0x25a000, 0x19a000),
      [0xf0, 0x52, 0x00, 0x69, 0x0a, 0x00, 0x40, 0x16, 0x01, 0x00, 0x00, 0x40, 0x66, 0x00, 0x00, 0xf7]],
    ['WriteBlock of three bytes', msg.writeBlock(0x69, 0x25a000, bytes(0x80, 0x01, 0xff)),
      [0xf0, 0x52, 0x00, 0x69, 0x02, 0x00, 0x40, 0x16, 0x01, 0x00, 0x03, 0x00, 0x50, 0x00, 0x01, 0x7f,
        0x21, 0x47, 0x4b, 0x2c, 0x0d, 0xf7]],
  ];
  for (const [name, built, expected] of cases) assert.deepEqual([...built], expected, name);
  for (const [n, size] of [[0, 18], [1, 20], [2047, 2358], [2048, 2359]])
    assert.equal(msg.writeBlock(0x69, 0, new Uint8Array(n).fill(0xa5)).length, size, `WriteBlock of ${n} bytes`);
});

// Unpack7 and Get7x5 as the codec documents them, to read a built block back.
function unpack7(packed) {
  const out = [];
  for (let g = 0; g < packed.length; g += 8) {
    const m = Math.min(7, packed.length - g - 1);
    for (let k = 0; k < m; ++k) out.push(packed[g + 1 + k] | (packed[g] & (1 << (6 - k)) ? 0x80 : 0));
  }
  return Uint8Array.from(out);
}
const get7x5 = (m, at) =>
  (m[at] | (m[at + 1] << 7) | (m[at + 2] << 14) | (m[at + 3] << 21)) + (m[at + 4] & 0x0f) * 2 ** 28;

// The CRC one bit at a time, beside the table-driven one.
function bitwiseCrc32(data) {
  let crc = 0xffffffff;
  for (const b of data) {
    crc ^= b;
    for (let k = 0; k < 8; ++k) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return crc >>> 0;
}

test('a whole block reads back as its data, address, length and CRC', () => {
  let s = 7;
  const data = Uint8Array.from({ length: msg.PROGRAM_BLOCK_SIZE }, () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s >>> 24;
  });
  const address = msg.MAIN_ADDRESS + msg.MAIN_SIZE - msg.PROGRAM_BLOCK_SIZE;
  const m = msg.writeBlock(0x6a, address, data);
  assert.equal(m.length, 2359);
  assert.ok(m.subarray(1, -1).every((b) => b < 0x80), 'a data byte with bit 7 set');
  assert.equal(get7x5(m, 5), address);
  assert.equal(m[10] | (m[11] << 7), data.length);
  assert.deepEqual(unpack7(m.subarray(12, 12 + 2341)), data);
  assert.equal(get7x5(m, 12 + 2341), bitwiseCrc32(data));
  assert.equal(msg.crc32(data), bitwiseCrc32(data));
  assert.equal(m.at(-1), msg.END);
});

test('answers are told apart by kind and model', () => {
  const reply = bytes(0xf0, 0x7e, 0x00, 0x06, 0x02, 0x52, 0x6a, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xf7);
  const status = (model, code) => bytes(0xf0, 0x52, 0x00, model, 0x00, code, 0xf7);
  const ack = bytes(0xf0, 0x52, 0x00, 0x69, 0x02, 0x00, 0xf7);
  assert.equal(msg.identityReplyModel(reply), 0x6a);
  assert.equal(msg.identityReplyModel(msg.identityRequest()), null);
  assert.equal(msg.statusCode(status(0x69, 0x00), 0x69), 0x00);
  assert.equal(msg.statusCode(status(0x69, 0x0b), 0x69), 0x0b);
  assert.equal(msg.statusCode(status(0x6a, 0x00), 0x69), null, 'another model');
  assert.equal(msg.statusCode(ack, 0x69), null);
  assert.equal(msg.isBlockAcknowledgement(ack, 0x69), true);
  assert.equal(msg.isBlockAcknowledgement(ack, 0x6a), false);
  assert.equal(msg.isBlockAcknowledgement(status(0x69, 0x00), 0x69), false);
});

// The numbers the page copies, read from the headers that hold them.
test('the flash numbers are those of the C++ headers', () => {
  const read = (file) => fs.readFileSync(path.join(REPO, file), 'utf8');
  const flashMap = read('core/device/FlashMap.h');
  const row = /\{REGION_PROGRAM, (0x[0-9A-F]+), (0x[0-9A-F]+), IMAGE_ID_MAIN\}/.exec(flashMap);
  assert.ok(row, 'the program row of g_RegionTable');
  assert.equal(Number(row[1]), msg.MAIN_ADDRESS);
  assert.equal(Number(row[2]), msg.MAIN_SIZE);
  assert.match(flashMap, new RegExp(`\\{REGION_ERASE, ${row[1]}, ${row[2]}, 0\\}`), 'the erase row covers it');
  const identity = read('core/device/DeviceIdentity.h');
  assert.equal(Number(/IMAGE_ID_MAIN = (\d+);/.exec(identity)?.[1]), msg.MAIN_IMAGE_ID);
  const models = /g_AcceptedModels = \{([^}]*)\}/.exec(identity)?.[1].split(',').map((s) => Number(s.trim()));
  assert.deepEqual(models, [...msg.ACCEPTED_MODELS]);
  assert.equal(Number(/PROGRAM_BLOCK_SIZE = (\d+);/.exec(read('core/update/Programming.h'))?.[1]),
    msg.PROGRAM_BLOCK_SIZE);
  assert.equal(Number(/ERASE_TAIL_SIZE = (\d+);/.exec(read('core/update/RegionProgramming.cpp'))?.[1]),
    msg.ERASE_TAIL_SIZE);
});
