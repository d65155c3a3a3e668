// The updater's page. It makes sure it is cross-origin isolated (through its service worker where
// the host sends no headers), fetches and checks the firmware images, asks for Web MIDI with SysEx
// when the user clicks Connect, then starts the program (updater-web.js, the core in WebAssembly).
// The program draws its windows through the functions of UpdaterPage below; the page calls the
// program back only through the functions the program exports, which queue and return at once.
'use strict';

(function () {
  const TEXTS = {
    noMidi: 'This browser offers no Web MIDI. Open the page in a Chromium-based browser (Chrome, Edge, Opera) on a desktop computer.',
    insecure: 'The browser keeps MIDI from this page because it was not opened over a secure connection. Open it with an address that starts with https://.',
    refusedChrome: 'The page may not use MIDI System Exclusive messages, which the update needs. In Chrome: click the icon left of the address, open "Site settings" and set "MIDI device control & reprogram" to "Allow" (or type chrome://settings/content/midiDevices into the address bar). Then reload the page.',
    refusedEdge: 'The page may not use MIDI System Exclusive messages, which the update needs. In Edge: click the lock icon left of the address, open "Permissions for this site" and set "MIDI device control & reprogram" to "Allow" (or type edge://settings/content/midiDevices into the address bar). Then reload the page.',
    refusedOpera: 'The page may not use MIDI System Exclusive messages, which the update needs. In Opera: click the lock icon left of the address, open "Site settings" and set "MIDI device control & reprogram" to "Allow" (or type opera://settings/content/midiDevices into the address bar). Then reload the page.',
    platform: 'The browser could not start its MIDI system. Close programs that use MIDI, reconnect the interface and reload the page.',
    midiFailed: 'MIDI could not be started: ',
    isolation: 'The page could not set itself up in this browser: it keeps a copy of itself here (which also lets it work offline), and the browser did not allow that. Reload the page. If this message comes back, allow this site to store data (the browser\'s site settings, "Cookies and site data"), or tell whoever hosts the page.',
    manifest: 'The firmware images could not be loaded: ',
    imageBad: 'A firmware image is damaged or not the one this page carries ({file}: {what}). Reload the page; if it happens again, do not update.',
    imageRefused: 'The program refused firmware image {file}.',
    program: 'The updater program could not be loaded: ',
    hidden: 'Keep this tab in front until the operation has ended: browsers slow down hidden tabs, which can stall the update.',
    wasHidden: 'This tab was hidden while the operation ran. Keep it in front until the operation has ended.',
    hiddenTitle: '⚠ Keep this tab in front – ',
    portsGone: 'The interface\'s MIDI ports have gone away. Check its USB cable, switch it off and on again in its update mode, wait a few seconds and rescan for it in the window. If its ports do not come back, close every window of the browser, start the browser again and reopen this page.',
    progress: '{percent} % done',
    progressLeft: '{percent} % done, about {left} left',
    seconds: '{n} s',
    minutes: '{n} min',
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
    progress: null,      // { value, max, startValue, startTime } of the bar while an operation runs
    progressTimer: 0,
  };

  function $(id) { return document.getElementById(id); }

  function fail(text) {
    document.body.dataset.state = 'error';
    $('page-loading').hidden = true;
    $('connect').hidden = true;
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

  // A port the program uses went away: the program is told (for an input), and the user is told
  // what to do, until the program opens a port again.
  function onStateChange(event) {
    const port = event.port;
    if (port.state !== 'disconnected') return;
    const used = [...state.inputs.values(), ...state.outputs.values()].includes(port);
    if (used) {
      const notice = $('ports-notice');
      notice.textContent = TEXTS.portsGone;
      notice.hidden = false;
    }
    if (port.type !== 'input') return;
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
      state.progressTimer = setInterval(showProgress, 1000);
      await takeWakeLock();
    } else {
      window.removeEventListener('beforeunload', askBeforeLeaving);
      clearInterval(state.progressTimer);
      state.progress = null;
      $('progress-note').hidden = true;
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

  // ---- Percentage and time left, beside the window's own progress bar ---------------------------
  // The estimate runs from the moment the bar's range was set (each region of an update fills the
  // bar anew), and is shown once it rests on a few seconds of progress.
  function noteProgress(value, max) {
    const now = performance.now();
    const p = state.progress;
    if (!p) state.progress = { value, max, startValue: 0, startTime: now };
    else if (p.max !== max || value < p.value) state.progress = { value, max, startValue: value, startTime: now };
    else p.value = value;
    showProgress();
  }

  function timeText(seconds) {
    if (seconds < 90) return TEXTS.seconds.replace('{n}', String(Math.max(5, Math.ceil(seconds / 5) * 5)));
    return TEXTS.minutes.replace('{n}', String(Math.round(seconds / 60)));
  }

  function showProgress() {
    const p = state.progress;
    const note = $('progress-note');
    if (!state.busy || !p || p.value <= 0) { note.hidden = true; return; }
    const percent = Math.floor((100 * p.value) / p.max);
    const elapsed = (performance.now() - p.startTime) / 1000;
    const done = p.value - p.startValue;
    let text = TEXTS.progress.replace('{percent}', String(percent));
    if (elapsed >= 3 && done > 0 && p.value < p.max)
      text = TEXTS.progressLeft.replace('{percent}', String(percent))
        .replace('{left}', timeText(((p.max - p.value) * elapsed) / done));
    note.textContent = text;
    note.hidden = false;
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
      if (serial === state.mainSerial) state.progress = null;  // the estimate starts with the range
    },
    progressPos(serial, pos) {
      const element = controlOf(serial, 1002);
      if (!element) return;
      const lower = Number(element.dataset.lower || 0);
      element.value = Math.min(Math.max(pos - lower, 0), element.max);
      if (serial === state.mainSerial) noteProgress(element.value, element.max);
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
      $('ports-notice').hidden = true;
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

  // ---- The firmware images ----------------------------------------------------------------------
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

  // ---- Isolation and the service worker ---------------------------------------------------------
  // The service worker keeps the site for offline use and, on a host that sends no headers, adds
  // the isolation headers; a page it did not serve (the first visit, or a reload that bypassed it,
  // Shift+reload) is not isolated and reloads once. The turn is kept in sessionStorage, so a page
  // that is still not isolated after its reload says so instead of reloading again.
  const RELOAD_TURN = 'updater-reloaded-for-isolation';

  function takeReloadTurn() {
    try {
      if (sessionStorage.getItem(RELOAD_TURN)) return false;
      sessionStorage.setItem(RELOAD_TURN, String(Date.now()));
      return true;
    } catch (e) {
      return false;  // no storage: no way to tell a loop, so no reload
    }
  }

  // The page's one reload, once it has loaded. The browser may drop a reload asked for just after
  // one it began itself (seen after a reload from the browser's side): until this page is gone,
  // the reload is asked for again every two seconds (still the one reload of this turn).
  async function reload() {
    if (document.readyState !== 'complete') await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
    location.reload();
    setInterval(() => location.reload(), 2000);
  }

  function giveBackReloadTurn() {
    try { sessionStorage.removeItem(RELOAD_TURN); } catch (e) { /* nothing kept */ }
  }

  async function registerWorker() {
    if (!('serviceWorker' in navigator)) return null;
    try {
      return await navigator.serviceWorker.register('service-worker.js', { updateViaCache: 'none' });
    } catch (e) {
      return null;
    }
  }

  // Resolves once worker is activated (true) or was given up (false).
  function settled(worker) {
    return new Promise((resolve) => {
      const check = () => {
        if (worker.state === 'activated') resolve(true);
        else if (worker.state === 'redundant') resolve(false);
      };
      worker.addEventListener('statechange', check);
      check();
    });
  }

  // 'go' (isolated, nothing to do), 'reloading' or 'failed'.
  async function prepareSite() {
    const registration = await registerWorker();
    if (globalThis.crossOriginIsolated) {
      // A newer build's worker waits: it takes over now, before this page uses anything of the old
      // build, and the page reloads into the new one.
      if (registration && registration.waiting && navigator.serviceWorker.controller && takeReloadTurn()) {
        const waiting = registration.waiting;
        waiting.postMessage({ type: 'take-over' });
        await settled(waiting);
        await reload();
        return 'reloading';
      }
      giveBackReloadTurn();
      return 'go';
    }
    const worker = registration && (registration.active || registration.waiting || registration.installing);
    if (worker && (await settled(worker)) && takeReloadTurn()) {
      await reload();
      return 'reloading';
    }
    giveBackReloadTurn();  // the user's own reload tries once more
    return 'failed';
  }

  // ---- Start-up -----------------------------------------------------------------------------------
  function browserBrand() {
    const brands = ((navigator.userAgentData && navigator.userAgentData.brands) || []).map((b) => b.brand);
    const agent = navigator.userAgent || '';
    if (brands.some((b) => /Edge/i.test(b)) || /\bEdg\//.test(agent)) return 'Edge';
    if (brands.some((b) => /Opera/i.test(b)) || /\bOPR\//.test(agent)) return 'Opera';
    return 'Chrome';
  }

  function midiRefusal(e) {
    if (e && (e.name === 'SecurityError' || e.name === 'NotAllowedError')) return TEXTS['refused' + browserBrand()];
    if (e && e.name === 'InvalidStateError') return TEXTS.platform;
    return TEXTS.midiFailed + (e && e.message ? e.message : String(e));
  }

  async function start() {
    if (!globalThis.isSecureContext) { fail(TEXTS.insecure); return; }
    if (!navigator.requestMIDIAccess) { fail(TEXTS.noMidi); return; }
    const prepared = await prepareSite();
    if (prepared === 'reloading') return;
    if (prepared === 'failed') { fail(TEXTS.isolation); return; }
    let images;
    try {
      images = await loadImages();
    } catch (e) {
      fail(e.message);
      return;
    }
    // MIDI is asked for only on the user's click, after the page has said why.
    $('page-loading').hidden = true;
    $('connect').hidden = false;
    document.body.dataset.state = 'connect';
    const button = $('connect-button');
    button.focus();
    button.addEventListener('click', () => connect(images), { once: true });
  }

  async function connect(images) {
    $('connect').hidden = true;
    $('page-loading').hidden = false;
    document.body.dataset.state = 'loading';
    try {
      state.access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (e) {
      fail(midiRefusal(e));
      return;
    }
    state.access.addEventListener('statechange', onStateChange);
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
