// The device's System Exclusive messages, built from the protocol and nothing else, for the
// minimal Web MIDI page (the bench's yardstick; tools/bench/minimal-webmidi/minimal.mjs): the host's
// commands byte for byte, the answers it waits for, and the payload forms they use (addresses and
// sizes as five 7-bit groups, lengths as two, data packed seven bytes behind one byte of their high
// bits, the CRC-32 of the unpacked data). The same layouts as core/protocol/Messages.h and
// core/protocol/Codec.h; tests/tools/bench/messages.test.mjs holds them to the C++ codec's vectors.
// Pure functions over Uint8Array: they run in the page and under Node alike.

export const START = 0xf0;
export const END = 0xf7;
export const MANUFACTURER = 0x52;
export const UNIVERSAL_NON_REALTIME = 0x7e;
export const GENERAL_INFORMATION = 0x06;
export const IDENTITY_REQUEST = 0x01;
export const IDENTITY_REPLY = 0x02;

export const CMD_STATUS = 0x00;
export const CMD_START_UPDATE = 0x01;
export const CMD_WRITE_BLOCK = 0x02;
export const CMD_FINISH_UPDATE = 0x04;
export const CMD_ERASE_RANGE = 0x0a;
export const STATUS_OK = 0x00;

// The model bytes an accepted device answers the identity request with (core/device/DeviceIdentity.h).
export const ACCEPTED_MODELS = Object.freeze([0x69, 0x6a]);
// What an update writes (core/device/FlashMap.h): the MAIN region, image 143 from its start, in
// blocks of 2048 bytes (core/update/Programming.h); the erase first takes the region's last 4096
// bytes (the ones with the version tag), then the whole region, as the updater does
// (core/update/RegionProgramming.cpp).
export const MAIN_IMAGE_ID = 143;
export const MAIN_ADDRESS = 0x25a000;
export const MAIN_SIZE = 0x19a000;
export const ERASE_TAIL_SIZE = 4096;
export const PROGRAM_BLOCK_SIZE = 2048;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; ++i) {
    let c = i;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[i] = c >>> 0;
  }
  return table;
})();

// Reflected CRC-32 (polynomial 0xEDB88320) from 0xFFFFFFFF, without the final inversion.
export function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) crc = (crc >>> 8) ^ CRC_TABLE[(crc ^ bytes[i]) & 0xff];
  return crc >>> 0;
}

export function packedLength(n) {
  return n + Math.ceil(n / 7);
}

// Packs data into out from offset at: each group of up to seven bytes goes behind one byte that
// carries their high bits (bit 6 for the group's first byte). Returns the packed length.
export function pack7(data, out, at) {
  let o = at;
  for (let g = 0; g < data.length; g += 7) {
    const m = Math.min(7, data.length - g);
    let high = 0;
    for (let k = 0; k < m; ++k) {
      const b = data[g + k];
      if (b & 0x80) high |= 1 << (6 - k);
      out[o + 1 + k] = b & 0x7f;
    }
    out[o] = high;
    o += m + 1;
  }
  return o - at;
}

export function put7x5(value, out, at) {
  for (let i = 0; i < 4; ++i) out[at + i] = (value >>> (7 * i)) & 0x7f;
  out[at + 4] = (value >>> 28) & 0x0f;
}

export function put7x2(value, out, at) {
  out[at] = value & 0x7f;
  out[at + 1] = (value >>> 7) & 0x7f;
}

export function identityRequest() {
  return Uint8Array.of(START, UNIVERSAL_NON_REALTIME, 0x00, GENERAL_INFORMATION, IDENTITY_REQUEST, END);
}

function vendorCommand(model, command) {
  return Uint8Array.of(START, MANUFACTURER, 0x00, model, command, END);
}

export const startUpdate = (model) => vendorCommand(model, CMD_START_UPDATE);
export const finishUpdate = (model) => vendorCommand(model, CMD_FINISH_UPDATE);

export function eraseRange(model, address, size) {
  const m = new Uint8Array(16);
  m.set([START, MANUFACTURER, 0x00, model, CMD_ERASE_RANGE]);
  put7x5(address, m, 5);
  put7x5(size, m, 10);
  m[15] = END;
  return m;
}

// One WriteBlock: header, address, length, packed data, CRC of the unpacked data, end.
export function writeBlock(model, address, data) {
  const packed = packedLength(data.length);
  const m = new Uint8Array(packed + 18);
  m.set([START, MANUFACTURER, 0x00, model, CMD_WRITE_BLOCK]);
  put7x5(address, m, 5);
  put7x2(data.length, m, 10);
  pack7(data, m, 12);
  put7x5(crc32(data), m, 12 + packed);
  m[17 + packed] = END;
  return m;
}

// The answers the minimal page waits for. Each returns null when the message is not that answer.
// The device number (byte 2) is not read, as the updater does not read it.

// The model byte of an IdentityReply.
export function identityReplyModel(m) {
  const ok = m.length >= 7 && m[0] === START && m[1] === UNIVERSAL_NON_REALTIME &&
    m[3] === GENERAL_INFORMATION && m[4] === IDENTITY_REPLY;
  return ok ? m[6] : null;
}

// The code of a StatusMessage of that model.
export function statusCode(m, model) {
  const ok = m.length >= 7 && m[0] === START && m[1] === MANUFACTURER && m[3] === model && m[4] === CMD_STATUS;
  return ok ? m[5] : null;
}

export function isBlockAcknowledgement(m, model) {
  return m.length >= 6 && m[0] === START && m[1] === MANUFACTURER && m[3] === model && m[4] === CMD_WRITE_BLOCK;
}

export const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
