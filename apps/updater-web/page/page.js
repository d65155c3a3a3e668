// The updater's page. It gets Web MIDI with SysEx, fetches and checks the firmware images, then
// starts the program (updater-web.js, the core in WebAssembly). The program draws its windows
// through the functions of UpdaterPage below; the page calls the program back only through the
// functions the program exports, which queue and return at once.
'use strict';

(function () {
  const TEXTS = {
    noMidi: 'This browser offers no Web MIDI. Open the page in a Chromium-based browser (Chrome, Edge, Opera) on a desktop computer.',
    refused: 'The page may not use MIDI System Exclusive messages, which the update needs. Allow MIDI device control for this site (the icon in the address bar), then reload the page.',
    platform: 'The browser could not start its MIDI system. Close programs that use MIDI, reconnect the interface and reload the page.',
    midiFailed: 'MIDI could not be started: ',
    isolation: 'The page is not served with cross-origin isolation (COOP and COEP headers), which the updater needs. Serve it with tools/web/serve.mjs.',
    manifest: 'The firmware images could not be loaded: ',
    imageBad: 'A firmware image is damaged or not the one this page carries ({file}: {what}). Reload the page; if it happens again, do not update.',
    imageRefused: 'The program refused firmware image {file}.',
    program: 'The updater program could not be loaded: ',
    hidden: 'Keep this tab in front until the operation has ended: browsers slow down hidden tabs, which can stall the update.',
    wasHidden: 'This tab was hidden while the operation ran. Keep it in front until the operation has ended.',
    hiddenTitle: '⚠ Keep this tab in front – ',
  };

  const state = {
    access: null,
    inputs: new Map(),   // program handle -> MIDIInput
    outputs: new Map(),  // program handle -> MIDIOutput
    dialogs: new Map(),  // serial -> { root, client, modal, focusBefore }
    mainSerial: 0,
    busy: false,
    wakeLock: null,
    title: '',
  };

  function $(id) { return document.getElementById(id); }

  function fail(text) {
    document.body.dataset.state = 'error';
    $('page-loading').hidden = true;
    const box = $('page-error');
    box.textContent = text;
    box.hidden = false;
  }

  // Texts with Windows accelerator marks: "&About" shows as "About", "About(&A)" as "About",
  // "&&" as "&".
  function plain(text) { return text.replace(/\(&\w\)/g, '').replace(/&(&?)/g, '$1'); }

  function program() { return globalThis.Module; }

  // ---- Web MIDI -------------------------------------------------------------------------------
  function clean(text) { return String(text || '').replace(/[\x1e\x1f]/g, ' '); }

  function listPorts() {
    const records = [];
    for (const port of state.access.inputs.values())
      records.push(['i', clean(port.id), clean(port.name), clean(port.manufacturer)].join('\x1f'));
    for (const port of state.access.outputs.values())
      records.push(['o', clean(port.id), clean(port.name), clean(port.manufacturer)].join('\x1f'));
    return records.join('\x1e');
  }

  function onStateChange(event) {
    const port = event.port;
    if (port.type !== 'input' || port.state !== 'disconnected') return;
    for (const [handle, input] of state.inputs)
      if (input === port && UpdaterPage.midiGone) UpdaterPage.midiGone(handle);
  }

  // ---- The window and its controls -------------------------------------------------------------
  function controlOf(serial, id) {
    const dialog = state.dialogs.get(serial);
    return dialog ? dialog.client.querySelector('#ctl-' + id) : null;
  }

  function place(element, c) {
    element.style.left = c.x + 'px';
    element.style.top = c.y + 'px';
    element.style.width = c.w + 'px';
    element.style.height = c.h + 'px';
  }

  function labelled(c, inner) {
    const label = document.createElement('label');
    label.className = 'field';
    const name = document.createElement('span');
    name.className = 'visually-hidden';
    name.textContent = c.label;
    label.append(name, inner);
    return label;
  }

  function makeControl(desc, c) {
    const id = c.id >= 0 ? 'ctl-' + c.id : '';
    let outer;
    let element;
    switch (c.kind) {
      case 'button':
        element = outer = document.createElement('button');
        element.type = 'button';
        element.textContent = plain(c.text);
        element.addEventListener('click', () => program()._WebHost_Command(desc.serial, c.id));
        break;
      case 'list':
        element = document.createElement('select');
        outer = labelled(c, element);
        break;
      case 'progress':
        element = outer = document.createElement('progress');
        element.max = 100;
        element.value = 0;
        element.setAttribute('aria-label', c.label);
        break;
      case 'field':
        element = document.createElement('output');
        if (c.multiline) element.className = 'multiline';
        element.textContent = c.text;
        outer = labelled(c, element);
        break;
      case 'icon':
        element = outer = document.createElement('canvas');
        element.setAttribute('aria-hidden', 'true');
        element.className = 'dialog-icon';
        break;
      case 'image':
        element = outer = document.createElement('div');
        element.setAttribute('aria-hidden', 'true');
        break;
      default:
        element = outer = document.createElement('p');
        element.className = 'statictext';
        element.textContent = plain(c.text);
    }
    if (id) element.id = id;
    if (c.disabled) setDisabled(element, true);
    if (!c.visible) outer.hidden = true;
    place(outer, c);
    return outer;
  }

  function setDisabled(element, disabled) {
    if ('disabled' in element && element.tagName !== 'OUTPUT') element.disabled = disabled;
    else element.toggleAttribute('disabled', disabled);
    const label = element.closest('label.field');
    if (label) label.toggleAttribute('disabled', disabled);
  }

  function openDialog(desc) {
    let root;
    let client;
    if (!desc.modal) {
      root = $('window');
      client = root.querySelector('.client');
      client.replaceChildren();
      state.mainSerial = desc.serial;
    } else {
      root = document.createElement('dialog');
      root.className = 'modal';
      root.dataset.template = String(desc.template);
      const caption = document.createElement('h2');
      caption.id = 'modal-caption-' + desc.serial;
      caption.textContent = desc.caption;
      root.setAttribute('aria-labelledby', caption.id);
      client = document.createElement('div');
      client.className = 'client';
      root.append(caption, client);
      root.addEventListener('cancel', (event) => {
        event.preventDefault();
        program()._WebHost_Command(desc.serial, 2);
      });
    }
    client.style.width = desc.width + 'px';
    client.style.height = desc.height + 'px';
    client.style.font = desc.points + 'pt "' + desc.font + '", system-ui, sans-serif';
    for (const c of desc.controls) client.append(makeControl(desc, c));
    state.dialogs.set(desc.serial, { root, client, modal: desc.modal, focusBefore: document.activeElement });
    if (!desc.modal) {
      $('page-loading').hidden = true;
      root.hidden = false;
      document.body.dataset.state = 'ready';
    } else {
      document.body.append(root);
      root.showModal();
    }
  }

  // The window is up: the focus goes to its first control in the template's tab order.
  function dialogReady(serial) {
    const dialog = state.dialogs.get(serial);
    if (!dialog || dialog.root.querySelector('dialog[open]')) return;
    if (document.querySelector('dialog.msgbox[open]')) return;
    const first = [...dialog.client.querySelectorAll('button, select')].find(
      (e) => !e.disabled && !e.closest('[hidden]'));
    if (first) first.focus();
  }

  function closeDialog(serial) {
    const dialog = state.dialogs.get(serial);
    if (!dialog) return;
    state.dialogs.delete(serial);
    if (dialog.modal) {
      dialog.root.close();
      dialog.root.remove();
      if (dialog.focusBefore && dialog.focusBefore.isConnected) dialog.focusBefore.focus();
    } else {
      dialog.root.hidden = true;
      $('port-picker').hidden = true;
      setBusy(false);
    }
  }

  function showBox(token, text, caption, type) {
    const box = document.createElement('dialog');
    box.className = 'msgbox';
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    const title = document.createElement('h2');
    title.className = 'msgbox-caption';
    title.id = 'msgbox-caption-' + token;
    title.textContent = caption;
    const body = document.createElement('div');
    body.className = 'msgbox-body';
    const icon = document.createElement('span');
    const kind = { 0x10: 'error', 0x30: 'warning', 0x40: 'information' }[type & 0xF0];
    if (kind) {
      icon.className = 'msgbox-icon icon-' + kind;
      icon.textContent = kind === 'information' ? 'i' : '!';
      icon.setAttribute('role', 'img');
      icon.setAttribute('aria-label', kind);
      body.append(icon);
    }
    const message = document.createElement('p');
    message.className = 'msgbox-text';
    message.id = 'msgbox-text-' + token;
    message.textContent = text;
    body.append(message);
    box.setAttribute('aria-labelledby', title.id);
    box.setAttribute('aria-describedby', message.id);
    const buttons = document.createElement('div');
    buttons.className = 'msgbox-buttons';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.textContent = 'OK';
    ok.dataset.result = '1';
    buttons.append(ok);
    box.append(title, body, buttons);
    const focusBefore = document.activeElement;
    let answered = false;
    const answer = (result) => {
      if (answered) return;
      answered = true;
      box.close();
      box.remove();
      if (focusBefore && focusBefore.isConnected && focusBefore !== document.body) focusBefore.focus();
      program()._WebPage_Answer(token, result);
    };
    ok.addEventListener('click', () => answer(Number(ok.dataset.result)));
    // A box with only OK answers OK when closed with Escape, as the system's boxes do.
    box.addEventListener('cancel', (event) => { event.preventDefault(); answer(1); });
    document.body.append(box);
    box.showModal();
    ok.focus();
  }

  function setIcon(serial, pixels, size) {
    const dialog = state.dialogs.get(serial);
    if (!dialog) return;
    const canvas = dialog.root.querySelector(dialog.modal ? '.dialog-icon' : '.window-icon');
    if (canvas) drawIcon(canvas, pixels, size);
  }

  function drawIcon(canvas, pixels, size) {
    canvas.width = size;
    canvas.height = size;
    const image = new ImageData(size, size);
    for (let i = 0; i < pixels.length; ++i) {
      const argb = pixels[i];
      image.data[i * 4] = (argb >>> 16) & 0xFF;
      image.data[i * 4 + 1] = (argb >>> 8) & 0xFF;
      image.data[i * 4 + 2] = argb & 0xFF;
      image.data[i * 4 + 3] = argb >>> 24;
    }
    canvas.getContext('2d').putImageData(image, 0, 0);
  }

  // ---- An operation under way: the screen stays on, and a hidden tab is warned about -----------
  // The window disables "Rescan Device" exactly while an operation (update or version check) runs.
  function updateBusy() {
    const rescan = controlOf(state.mainSerial, 1004);
    setBusy(!!rescan && rescan.disabled);
  }

  // Closing or reloading the tab ends the program mid-operation: while one runs, the browser asks
  // the user first.
  function askBeforeLeaving(event) {
    event.preventDefault();
    event.returnValue = '';
  }

  async function setBusy(busy) {
    if (busy === state.busy) return;
    state.busy = busy;
    if (busy) {
      window.addEventListener('beforeunload', askBeforeLeaving);
      await takeWakeLock();
    } else {
      window.removeEventListener('beforeunload', askBeforeLeaving);
      $('hidden-warning').hidden = true;
      document.title = state.title || document.title;
      if (state.wakeLock) {
        const lock = state.wakeLock;
        state.wakeLock = null;
        lock.release().catch(() => {});
      }
    }
  }

  async function takeWakeLock() {
    if (!state.busy || state.wakeLock || !navigator.wakeLock || document.hidden) return;
    try {
      state.wakeLock = await navigator.wakeLock.request('screen');
      state.wakeLock.addEventListener('release', () => { state.wakeLock = null; });
      if (!state.busy) setBusy(false);
    } catch (e) {
      state.wakeLock = null;  // refused (battery saver, policy): the update runs without it
    }
  }

  function onVisibilityChange() {
    const warning = $('hidden-warning');
    if (document.hidden) {
      if (!state.busy) return;
      warning.textContent = TEXTS.hidden;
      warning.hidden = false;
      document.title = TEXTS.hiddenTitle + state.title;
    } else {
      document.title = state.title || document.title;
      if (state.busy && !warning.hidden) warning.textContent = TEXTS.wasHidden;
      takeWakeLock();  // the browser releases the lock when the tab is hidden
    }
  }

  // ---- The port-pair picker ---------------------------------------------------------------------
  function offerPicker(serial, show, inputs, outputs) {
    const picker = $('port-picker');
    const fill = (select, text) => {
      select.replaceChildren();
      for (const name of text.split('\n').filter((n) => n !== '')) {
        const option = document.createElement('option');
        option.textContent = name;
        select.append(option);
      }
    };
    picker.hidden = !show;
    if (!show) return;
    fill($('pick-in'), inputs);
    fill($('pick-out'), outputs);
    picker.dataset.serial = String(serial);
  }

  // ---- The functions the program calls (on this, the browser's main thread) ---------------------
  const UpdaterPage = {
    measureLetters(font, points) {
      const context = document.createElement('canvas').getContext('2d');
      context.font = points + 'pt "' + font + '", system-ui, sans-serif';
      return Math.round(context.measureText('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz').width);
    },
    measureHeight(font, points) {
      const context = document.createElement('canvas').getContext('2d');
      context.font = points + 'pt "' + font + '", system-ui, sans-serif';
      const m = context.measureText('Mg');
      return Math.round(m.fontBoundingBoxAscent + m.fontBoundingBoxDescent);
    },
    openDialog,
    dialogReady,
    closeDialog,
    showBox,
    setIcon,
    offerPicker,
    setText(serial, id, text) {
      const element = controlOf(serial, id);
      if (element) element.textContent = element.tagName === 'OUTPUT' ? text.replace(/\r\n/g, '\n') : plain(text);
    },
    enable(serial, id, enabled) {
      const element = controlOf(serial, id);
      if (!element) return;
      setDisabled(element, !enabled);
      if (serial === state.mainSerial) updateBusy();
    },
    progressRange(serial, lower, upper) {
      const element = controlOf(serial, 1002);
      if (!element) return;
      element.dataset.lower = String(lower);
      element.max = Math.max(1, upper - lower);
    },
    progressPos(serial, pos) {
      const element = controlOf(serial, 1002);
      if (!element) return;
      const lower = Number(element.dataset.lower || 0);
      element.value = Math.min(Math.max(pos - lower, 0), element.max);
    },
    listReset(serial, id) {
      const element = controlOf(serial, id);
      if (element) element.replaceChildren();
    },
    listAdd(serial, id, text) {
      const element = controlOf(serial, id);
      if (!element) return;
      const option = document.createElement('option');
      option.textContent = text;
      element.append(option);
    },
    listSelect(serial, id, index) {
      const element = controlOf(serial, id);
      if (element) element.selectedIndex = index;
    },
    setTitle(serial, text) {
      if (serial !== state.mainSerial) return;
      $('window-title').textContent = text;
      state.title = text;
      document.title = text;
    },
    addMenu(serial, command, text) {
      const dialog = state.dialogs.get(serial);
      if (!dialog || dialog.modal) return;
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = plain(text);
      button.addEventListener('click', () => program()._WebHost_SysCommand(serial, command));
      dialog.root.querySelector('.window-menu').append(button);
    },
    claimLock(name, token, created, held, failed) {
      const answer = (value) => program()._WebPage_Answer(token, value);
      if (!navigator.locks) { answer(failed); return; }
      navigator.locks.request(name, { ifAvailable: true }, (lock) => {
        if (!lock) { answer(held); return undefined; }
        answer(created);
        return new Promise(() => {});  // held until the tab is closed or reloaded
      }).catch(() => answer(failed));
    },
    midiListPorts: listPorts,
    midiOpenInput(handle, id) {
      const port = state.access.inputs.get(id);
      if (!port) return 0;
      state.inputs.set(handle, port);
      port.onmidimessage = (event) => { if (state.inputs.get(handle) === port) UpdaterPage.midiDeliver(handle, event.data); };
      port.open().catch(() => { if (UpdaterPage.midiGone) UpdaterPage.midiGone(handle); });
      return 1;
    },
    midiCloseInput(handle) {
      const port = state.inputs.get(handle);
      state.inputs.delete(handle);
      if (port && ![...state.inputs.values()].includes(port)) port.onmidimessage = null;
    },
    midiOpenOutput(handle, id) {
      const port = state.access.outputs.get(id);
      if (!port) return 0;
      state.outputs.set(handle, port);
      port.open().catch(() => {});
      return 1;
    },
    midiCloseOutput(handle) { state.outputs.delete(handle); },
    midiSend(handle, bytes) {
      const port = state.outputs.get(handle);
      if (!port) return 0;
      try {
        port.send(bytes);
        return 1;
      } catch (e) {
        return 0;
      }
    },
    programEnded() {
      document.body.dataset.state = 'ended';
      $('window').hidden = true;
      $('page-ended').hidden = false;
      setBusy(false);
    },
  };
  globalThis.UpdaterPage = UpdaterPage;

  // ---- Start-up -----------------------------------------------------------------------------------
  async function hex(buffer) {
    const digest = await crypto.subtle.digest('SHA-256', buffer);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // Every image of the manifest, fetched and checked: length, version tag (32 bytes before the
  // end), SHA-256. Throws a readable Error when one is wrong.
  async function loadImages() {
    let manifest;
    try {
      const response = await fetch('firmware/manifest.json', { cache: 'no-cache' });
      if (!response.ok) throw new Error('HTTP ' + response.status);
      manifest = await response.json();
    } catch (e) {
      throw new Error(TEXTS.manifest + e.message);
    }
    const images = [];
    for (const entry of manifest.images) {
      const bad = (what) => new Error(TEXTS.imageBad.replace('{file}', entry.file).replace('{what}', what));
      let bytes;
      try {
        const response = await fetch('firmware/' + entry.file, { cache: 'no-cache' });
        if (!response.ok) throw new Error('HTTP ' + response.status);
        bytes = new Uint8Array(await response.arrayBuffer());
      } catch (e) {
        throw bad(e.message);
      }
      if (bytes.length !== entry.size) throw bad('length ' + bytes.length + ', expected ' + entry.size);
      const tag = String.fromCharCode(...bytes.subarray(bytes.length - 32, bytes.length - 28));
      if (tag !== entry.tag) throw bad('version tag "' + tag + '", expected "' + entry.tag + '"');
      if ((await hex(bytes)) !== entry.sha256) throw bad('SHA-256 differs');
      images.push({ entry, bytes });
    }
    return images;
  }

  async function start() {
    if (!globalThis.crossOriginIsolated) { fail(TEXTS.isolation); return; }
    if (!navigator.requestMIDIAccess) { fail(TEXTS.noMidi); return; }
    try {
      state.access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (e) {
      if (e && (e.name === 'SecurityError' || e.name === 'NotAllowedError')) fail(TEXTS.refused);
      else if (e && e.name === 'InvalidStateError') fail(TEXTS.platform);
      else fail(TEXTS.midiFailed + (e && e.message ? e.message : String(e)));
      return;
    }
    state.access.addEventListener('statechange', onStateChange);
    let images;
    try {
      images = await loadImages();
    } catch (e) {
      fail(e.message);
      return;
    }
    document.addEventListener('visibilitychange', onVisibilityChange);
    $('pick-use').addEventListener('click', () => {
      const serial = Number($('port-picker').dataset.serial || 0);
      program()._WebHost_PickPorts(serial, $('pick-in').selectedIndex, $('pick-out').selectedIndex);
    });
    globalThis.Module = {
      // Before the program's main runs: the checked images go into its store.
      onRuntimeInitialized() {
        for (const { entry, bytes } of images) {
          const module = program();
          const p = module._malloc(bytes.length);
          module.HEAPU8.set(bytes, p);
          const taken = module._WebImages_Provide(entry.id, p, bytes.length);
          module._free(p);
          if (!taken) throw new Error(TEXTS.imageRefused.replace('{file}', entry.file));
        }
      },
      onAbort(what) { fail(TEXTS.program + what); },
    };
    const script = document.createElement('script');
    script.src = 'updater-web.js';
    script.addEventListener('error', () => fail(TEXTS.program + 'updater-web.js'));
    document.body.append(script);
  }

  start();
})();
