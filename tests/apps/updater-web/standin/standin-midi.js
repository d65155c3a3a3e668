"use strict";
// A stand-in for the browser's Web MIDI with a KTD-4 interface behind it, for the web page's
// browser tests. The tests inject this file before the page loads (puppeteer's
// evaluateOnNewDocument) followed by a call of installStandinMidi(options); it replaces
// navigator.requestMIDIAccess, so the page talks to the device below as it would to real ports.
//
// The device plays the interface's firmware in its update mode: it answers the identity request,
// StartUpdate, EraseRange (the flash becomes 0xFF), WriteBlock (unpacked, checked against its
// CRC, programmed as flash is, bits only from 1 to 0, then acknowledged), FinishUpdate and
// ReadMemory (in replies of at most 2048 bytes), and keeps its flash in one byte array. It sends
// only on its second port pair, as the interface does.
//
// Options (all optional):
//   portShape      'windows-driver' | 'windows-class' | 'linux' | 'mac': the port names the
//                  system would list (default 'windows-driver')
//   noDevice       true: no interface attached; only the system's own ports are listed
//   updateMode     false: the interface runs normally and answers update commands with status 11
//   model          the model byte (default 0x69)
//   tags           { boot, updater, main }: the version tags in flash (default 1.00, 1.00, 1.10)
//   rejectBlock    { address, status, times }: answer the WriteBlock at that flash address with
//                  a StatusMessage carrying status, `times` times (default: every time)
//   dropAnswerTo   [n, ...]: process the n-th message from the host (counted from 1, every SysEx
//                  message) but send no answer to it
//   dropAnswerOf   { kind, nth }: the same for the nth message of one kind ('write-block',
//                  'erase-range', 'read-memory', 'start-update', ...; counted from 1)
//   holdAnswersFrom { kind, nth }: from the nth message of that kind on, answers are kept until
//                  window.__standin.releaseHeld() (an operation held under way, for the tests of
//                  what the page does meanwhile)
//   permission     'granted' (default) | 'missing' (no requestMIDIAccess at all) |
//                  'sysex-refused' (a request with sysex is refused: SecurityError, or
//                  NotAllowedError with sysexRefusal: 'NotAllowedError') |
//                  'platform-failure' (the system's MIDI could not start: InvalidStateError)
//
// window.__standin.unplug() pulls the interface out (its ports turn disconnected).
// Results for the tests: window.__standin.snapshot() (messages received, answers sent and held,
// session state) and window.__standin.regionSha256(address, length) (hex SHA-256 of a flash span).
/* exported installStandinMidi */
function installStandinMidi(options = {}) {

  const START = 0xf0;
  const END = 0xf7;
  const MAKER = 0x52;
  const UNIVERSAL_NON_REALTIME = 0x7e;
  const GENERAL_INFORMATION = 0x06;
  const IDENTITY_REQUEST = 0x01;
  const IDENTITY_REPLY = 0x02;

  const CMD_STATUS = 0x00;
  const CMD_START_UPDATE = 0x01;
  const CMD_WRITE_BLOCK = 0x02;
  const CMD_FINISH_UPDATE = 0x04;
  const CMD_ERASE_RANGE = 0x0a;
  const CMD_READ_MEMORY = 0x60;
  const READ_REPLY_MARK = 0x04;
  const READ_FLASH = 0x30;

  // The device's status codes: 0 and 11 are what the host knows; the others are the device's own.
  const STATUS = Object.freeze({
    OK: 0x00,
    NOT_UPDATE_MODE: 0x0b,
    BAD_MESSAGE: 0x10,
    CRC_ERROR: 0x11,
    PROGRAM_FAILED: 0x12,
    OUT_OF_RANGE: 0x13,
    NO_SESSION: 0x14,
  });

  // Flash: three areas; each area's version tag lies 32 bytes before its end.
  const FLASH_SIZE = 0x3f4000;
  const AREAS = Object.freeze({
    boot: { start: 0x000000, end: 0x040000 },
    updater: { start: 0x040000, end: 0x21a000 },
    main: { start: 0x25a000, end: 0x3f4000 },
  });
  const TAG_OFFSET_FROM_END = 32;
  const READ_REPLY_MAX = 2048;

  const model = options.model ?? 0x69;
  const updateMode = options.updateMode ?? true;
  const permission = options.permission ?? 'granted';
  const dropAnswerTo = new Set(options.dropAnswerTo ?? []);
  const dropAnswerOf = options.dropAnswerOf ?? null;
  let holdAnswersFrom = options.holdAnswersFrom ?? null;
  const held = [];
  const rejectBlock = options.rejectBlock ? { times: Infinity, ...options.rejectBlock } : null;

  // ---- 7-bit forms and the checksum ----

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let i = 0; i < 256; ++i) {
      let c = i;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[i] = c >>> 0;
    }
    return table;
  })();

  // Reflected CRC-32 from 0xFFFFFFFF, without the final inversion.
  function crc32(bytes) {
    let crc = 0xffffffff;
    for (const b of bytes) crc = (crc >>> 8) ^ CRC_TABLE[(crc ^ b) & 0xff];
    return crc >>> 0;
  }

  function packedLength(n) {
    return n + Math.ceil(n / 7);
  }

  // Groups of seven bytes behind one byte of their high bits (bit 6 = byte 0's bit 7).
  function pack7(data) {
    const out = [];
    for (let g = 0; g < data.length; g += 7) {
      const group = data.subarray(g, g + 7);
      let header = 0;
      group.forEach((b, k) => {
        if (b & 0x80) header |= 1 << (6 - k);
      });
      out.push(header, ...Array.from(group, (b) => b & 0x7f));
    }
    return out;
  }

  function unpack7(packed) {
    const out = [];
    for (let g = 0; g < packed.length; g += 8) {
      const header = packed[g];
      const m = Math.min(7, packed.length - g - 1);
      for (let k = 0; k < m; ++k) out.push(packed[g + 1 + k] | (header & (1 << (6 - k)) ? 0x80 : 0));
    }
    return Uint8Array.from(out);
  }

  function put7x5(value) {
    return [0, 7, 14, 21].map((s) => (value >>> s) & 0x7f).concat([(value >>> 28) & 0x0f]);
  }

  function get7x5(bytes, at) {
    return (
      ((bytes[at] & 0x7f) |
        ((bytes[at + 1] & 0x7f) << 7) |
        ((bytes[at + 2] & 0x7f) << 14) |
        ((bytes[at + 3] & 0x7f) << 21)) +
      (bytes[at + 4] & 0x0f) * 2 ** 28
    );
  }

  function get7x2(bytes, at) {
    return (bytes[at] & 0x7f) | ((bytes[at + 1] & 0x7f) << 7);
  }

  // ---- the device ----

  const flash = new Uint8Array(FLASH_SIZE).fill(0xff);
  // An older firmware in MAIN, so that a block programmed without an erase first fails.
  flash.fill(0x5a, AREAS.main.start, AREAS.main.end - TAG_OFFSET_FROM_END);
  const tags = { boot: '1.00', updater: '1.00', main: '1.10', ...options.tags };
  for (const [area, tag] of Object.entries(tags)) {
    const at = AREAS[area].end - TAG_OFFSET_FROM_END;
    flash.fill(0xff, at, at + TAG_OFFSET_FROM_END);
    if (tag !== null) flash.set(Array.from(tag, (ch) => ch.charCodeAt(0)), at);
  }

  const state = {
    session: false,
    received: [], // { n, kind, command, address, length, answered }
    answers: [], // the bytes of every answer sent, as arrays
    blockRejections: 0,
  };

  const inRange = (address, length) => address >= 0 && length >= 0 && address + length <= FLASH_SIZE;
  const status = (code) => [START, MAKER, 0x00, model, CMD_STATUS, code, END];

  // The device's answers to one message from the host ([] for none).
  function handleHostMessage(m, record) {
    if (m[1] === UNIVERSAL_NON_REALTIME) {
      if (m.length === 6 && m[3] === GENERAL_INFORMATION && m[4] === IDENTITY_REQUEST) {
        record.kind = 'identity-request';
        return [[START, UNIVERSAL_NON_REALTIME, 0x00, GENERAL_INFORMATION, IDENTITY_REPLY, MAKER, model,
          0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, END]];
      }
      if (m[3] === GENERAL_INFORMATION && m[4] === IDENTITY_REPLY) record.kind = 'identity-reply';
      return [];
    }
    if (m[1] !== MAKER || m.length < 6 || m[3] !== model) return [];
    const command = m[4];
    record.command = command;
    switch (command) {
      case CMD_STATUS:
        record.kind = 'status';
        return [];
      case CMD_START_UPDATE:
      case CMD_FINISH_UPDATE:
        record.kind = command === CMD_START_UPDATE ? 'start-update' : 'finish-update';
        if (m.length !== 6) return [status(STATUS.BAD_MESSAGE)];
        if (!updateMode) return [status(STATUS.NOT_UPDATE_MODE)];
        if (command === CMD_FINISH_UPDATE && !state.session) return [status(STATUS.NO_SESSION)];
        state.session = command === CMD_START_UPDATE;
        return [status(STATUS.OK)];
      case CMD_ERASE_RANGE: {
        record.kind = 'erase-range';
        if (m.length !== 16) return [status(STATUS.BAD_MESSAGE)];
        const address = get7x5(m, 5);
        const length = get7x5(m, 10);
        Object.assign(record, { address, length });
        if (!updateMode) return [status(STATUS.NOT_UPDATE_MODE)];
        if (!state.session) return [status(STATUS.NO_SESSION)];
        if (!inRange(address, length)) return [status(STATUS.OUT_OF_RANGE)];
        flash.fill(0xff, address, address + length);
        return [status(STATUS.OK)];
      }
      case CMD_WRITE_BLOCK: {
        record.kind = 'write-block';
        if (m.length < 18) return [status(STATUS.BAD_MESSAGE)];
        const address = get7x5(m, 5);
        const length = get7x2(m, 10);
        const packed = packedLength(length);
        Object.assign(record, { address, length });
        if (m.length !== packed + 18) return [status(STATUS.BAD_MESSAGE)];
        if (!updateMode) return [status(STATUS.NOT_UPDATE_MODE)];
        if (rejectBlock && rejectBlock.address === address && state.blockRejections < rejectBlock.times) {
          ++state.blockRejections;
          return [status(rejectBlock.status)];
        }
        if (!state.session) return [status(STATUS.NO_SESSION)];
        const data = unpack7(m.subarray(12, 12 + packed));
        if (crc32(data) !== get7x5(m, 12 + packed)) return [status(STATUS.CRC_ERROR)];
        if (!inRange(address, length)) return [status(STATUS.OUT_OF_RANGE)];
        // Programming clears bits only; a byte that needs a bit set again was not erased.
        for (let i = 0; i < length; ++i) flash[address + i] &= data[i];
        for (let i = 0; i < length; ++i) if (flash[address + i] !== data[i]) return [status(STATUS.PROGRAM_FAILED)];
        return [[START, MAKER, 0x00, model, CMD_WRITE_BLOCK, STATUS.OK, END]];
      }
      case CMD_READ_MEMORY: {
        record.kind = 'read-memory';
        if (m.length !== 17 || m[5] !== READ_FLASH) return [status(STATUS.BAD_MESSAGE)];
        const address = get7x5(m, 6);
        const length = get7x5(m, 11);
        Object.assign(record, { address, length });
        if (!inRange(address, length)) return [status(STATUS.OUT_OF_RANGE)];
        const replies = [];
        let offset = 0;
        do {
          const part = Math.min(length - offset, READ_REPLY_MAX);
          const data = flash.subarray(address + offset, address + offset + part);
          replies.push([START, MAKER, 0x00, model, CMD_READ_MEMORY, READ_REPLY_MARK, READ_FLASH, 0x00, 0x00,
            part & 0x7f, (part >>> 7) & 0x7f, ...pack7(data), ...put7x5(crc32(data)), END]);
          offset += part;
        } while (offset < length);
        return replies;
      }
      default:
        record.kind = 'unknown';
        return [];
    }
  }

  // ---- the Web MIDI surface ----

  let sysexGranted = false;
  const deviceInputs = []; // MIDIInput objects the device sends on (its second port)

  function splitSysex(bytes) {
    const messages = [];
    let i = 0;
    while (i < bytes.length) {
      if (bytes[i] !== START) {
        // Short messages (note, controller ...) mean nothing to the device in its update mode.
        ++i;
        continue;
      }
      const end = bytes.indexOf(END, i);
      messages.push(bytes.subarray(i, end + 1));
      i = end + 1;
    }
    return messages;
  }

  function deliver(messages) {
    for (const message of messages) {
      const answers = handleHostMessage(message, (() => {
        const record = { n: state.received.length + 1, kind: 'other', answered: false };
        state.received.push(record);
        return record;
      })());
      const record = state.received[state.received.length - 1];
      const nthOfKind = state.received.filter((r) => r.kind === record.kind).length;
      const dropped = dropAnswerTo.has(record.n) ||
        (dropAnswerOf && dropAnswerOf.kind === record.kind && dropAnswerOf.nth === nthOfKind);
      if (dropped || answers.length === 0) continue;
      record.answered = true;
      if (holdAnswersFrom && (held.length > 0 ||
          (holdAnswersFrom.kind === record.kind && nthOfKind >= holdAnswersFrom.nth))) {
        held.push(...answers);
        continue;
      }
      answers.forEach(sendAnswer);
    }
  }

  function sendAnswer(answer) {
    state.answers.push(answer);
    // Answers come later, as from a real device: never inside the page's send().
    setTimeout(() => deviceInputs.forEach((input) => input._receive(Uint8Array.from(answer))), 0);
  }

  // Sends the held answers in order and holds no more.
  function releaseHeld() {
    holdAnswersFrom = null;
    held.splice(0).forEach(sendAnswer);
  }

  // send()'s checks, made at once as the browser makes them.
  function validate(data) {
    const bytes = Uint8Array.from(data, (b) => {
      if (!Number.isInteger(b) || b < 0 || b > 255) throw new TypeError(`invalid MIDI byte ${b}`);
      return b;
    });
    let inSysex = false;
    for (const b of bytes) {
      if (b === START) {
        if (inSysex) throw new TypeError('System Exclusive message inside another');
        if (!sysexGranted) throw new DOMException('System exclusive message is not allowed', 'InvalidAccessError');
        inSysex = true;
      } else if (b === END) {
        if (!inSysex) throw new TypeError('end of System Exclusive without a start');
        inSysex = false;
      } else if (inSysex && b >= 0x80 && b < 0xf8) {
        throw new TypeError('status byte inside a System Exclusive message');
      }
    }
    if (inSysex) throw new TypeError('System Exclusive message without its end');
    return bytes;
  }

  class StandinPort extends EventTarget {
    constructor(id, name, manufacturer, type) {
      super();
      Object.assign(this, { id, name, manufacturer, type, version: '1.0' });
      this.state = 'connected';
      this.connection = 'closed';
      this.onstatechange = null;
    }
    open() {
      this.connection = 'open';
      return Promise.resolve(this);
    }
    close() {
      this.connection = 'closed';
      return Promise.resolve(this);
    }
  }

  class StandinInput extends StandinPort {
    constructor(id, name, manufacturer, fromDevice) {
      super(id, name, manufacturer, 'input');
      this._handler = null;
      if (fromDevice) deviceInputs.push(this);
    }
    get onmidimessage() {
      return this._handler;
    }
    set onmidimessage(handler) {
      this._handler = handler;
      if (handler) this.connection = 'open';
    }
    addEventListener(type, listener, opts) {
      if (type === 'midimessage') this.connection = 'open';
      super.addEventListener(type, listener, opts);
    }
    // A closed input delivers nothing; without the SysEx grant, SysEx is dropped silently.
    _receive(data) {
      if (this.state !== 'connected' || this.connection !== 'open' || (data[0] === START && !sysexGranted)) return;
      const event = typeof MIDIMessageEvent === 'function'
        ? new MIDIMessageEvent('midimessage', { data })
        : Object.assign(new Event('midimessage'), { data });
      if (this._handler) this._handler.call(this, event);
      this.dispatchEvent(event);
    }
  }

  class StandinOutput extends StandinPort {
    constructor(id, name, manufacturer, toDevice) {
      super(id, name, manufacturer, 'output');
      this._toDevice = toDevice;
    }
    send(data) {
      if (this.state === 'disconnected') throw new DOMException('The port is disconnected.', 'InvalidStateError');
      const bytes = validate(data);
      this.connection = 'open';
      if (this._toDevice) setTimeout(() => deliver(splitSysex(bytes)), 0);
    }
    clear() {}
  }

  // [name of port 1, name of port 2] per direction, and the manufacturer, as each system lists them.
  const SHAPES = {
    'windows-driver': { in: ['VEXO KTD-4 MIDIIN1', 'VEXO KTD-4 MIDIIN2'],
      out: ['VEXO KTD-4 MIDIOUT1', 'VEXO KTD-4 MIDIOUT2'], manufacturer: 'VEXO', system: [] },
    'windows-class': { in: ['VEXO KTD-4', 'MIDIIN2 (VEXO KTD-4)'], out: ['VEXO KTD-4', 'MIDIOUT2 (VEXO KTD-4)'],
      manufacturer: 'Microsoft', system: [] },
    linux: { in: ['VEXO KTD-4 MIDI 1', 'VEXO KTD-4 MIDI 2'], out: ['VEXO KTD-4 MIDI 1', 'VEXO KTD-4 MIDI 2'],
      manufacturer: 'VEXO', system: ['Midi Through Port-0'] },
    mac: { in: ['VEXO KTD-4 Port 1', 'VEXO KTD-4 Port 2'], out: ['VEXO KTD-4 Port 1', 'VEXO KTD-4 Port 2'],
      manufacturer: 'VEXO', system: [] },
  };
  const shape = SHAPES[options.portShape ?? 'windows-driver'];
  if (!shape) throw new Error(`standin: unknown port shape ${options.portShape}`);

  // Every access handed out, and the interface's ports in them (for unplug()).
  const accesses = [];
  const devicePorts = [];

  function buildAccess() {
    const inputs = new Map();
    const outputs = new Map();
    const add = (map, port) => {
      map.set(port.id, port);
      if (/KTD-4/.test(port.name)) devicePorts.push(port);
    };
    for (const name of shape.system) {
      add(inputs, new StandinInput(`input-${inputs.size}`, name, '', false));
      add(outputs, new StandinOutput(`output-${outputs.size}`, name, '', false));
    }
    if (!options.noDevice) {
      shape.in.forEach((name, i) => add(inputs, new StandinInput(`input-${inputs.size}`, name, shape.manufacturer, i === 1)));
      shape.out.forEach((name, i) =>
        add(outputs, new StandinOutput(`output-${outputs.size}`, name, shape.manufacturer, i === 1)));
    }
    const access = new EventTarget();
    Object.assign(access, { inputs, outputs, sysexEnabled: sysexGranted, onstatechange: null });
    accesses.push(access);
    return access;
  }

  async function requestMIDIAccess(opts = {}) {
    if (permission === 'platform-failure')
      throw new DOMException('Platform dependent initialization failed.', 'InvalidStateError');
    if (opts.sysex && permission === 'sysex-refused')
      throw new DOMException('SysEx permission denied', options.sysexRefusal ?? 'SecurityError');
    sysexGranted = !!opts.sysex;
    return buildAccess();
  }

  if (permission === 'missing') {
    delete Navigator.prototype.requestMIDIAccess;
    delete navigator.requestMIDIAccess;
  } else {
    Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
      value: requestMIDIAccess, configurable: true, writable: true });
  }

  async function regionSha256(address, length) {
    const digest = await crypto.subtle.digest('SHA-256', flash.slice(address, address + length));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The interface pulled out: its ports turn disconnected and say so (statechange on each port
  // and on every access, as the browser does); sends to them throw, nothing arrives from them.
  function unplug() {
    for (const port of devicePorts) {
      if (port.state === 'disconnected') continue;
      port.state = 'disconnected';
      port.connection = 'closed';
      const notify = (target) => {
        const event = Object.assign(new Event('statechange'), { port });
        if (typeof target.onstatechange === 'function') target.onstatechange(event);
        target.dispatchEvent(event);
      };
      notify(port);
      accesses.forEach(notify);
    }
  }

  window.__standin = {
    areas: AREAS,
    unplug,
    regionSha256,
    readTag: (area) => String.fromCharCode(...flash.subarray(AREAS[area].end - 32, AREAS[area].end - 28)),
    releaseHeld,
    snapshot: () => JSON.parse(JSON.stringify({ session: state.session, received: state.received,
      answerCount: state.answers.length, heldCount: held.length, blockRejections: state.blockRejections })),
  };
}
