// A quick look at the page by hand in headless Chromium against the stand-in device:
//   node smoke.mjs SITE STANDIN [options-json] [none|update|about|version|exit|second]
//   node smoke.mjs ... exit   (the Exit button: the program ends)
// It serves SITE with tools/web/serve.mjs (WEB_SERVER names another copy).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [site, standin, optionsJson = '{}', action = 'update'] = process.argv.slice(2);
const server = spawn('node', [process.env.WEB_SERVER || new URL('../../../tools/web/serve.mjs', import.meta.url).pathname, site, '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
const url = await new Promise((resolve) => server.stdout.on('data', (d) => { const m = /at (http\S+)/.exec(String(d)); if (m) resolve(m[1]); }));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'webA-chrome-'));
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
try {
  const context = browser.defaultBrowserContext();
  await context.overridePermissions(new URL(url).origin, ['midi', 'midi-sysex']);
  const page = await browser.newPage();
  page.on('console', (m) => console.log('console:', m.text()));
  page.on('pageerror', (e) => console.log('pageerror:', e.message));
  await page.evaluateOnNewDocument(fs.readFileSync(standin, 'utf8') + `\ninstallStandinMidi(${optionsJson});`);
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 30000 });
  if (await page.evaluate(() => document.body.dataset.state) === 'connect') {
    await page.click('#connect-button');
    await page.waitForFunction(() => !['loading', 'connect'].includes(document.body.dataset.state), { timeout: 30000 });
  }
  console.log('state:', await page.evaluate(() => document.body.dataset.state), await page.evaluate(() => document.getElementById('page-error').textContent));
  if (await page.evaluate(() => document.body.dataset.state) !== 'ready') throw new Error('not ready');
  const box = async () => { await page.waitForSelector('dialog.msgbox[open]', { timeout: 120000 }); return page.evaluate(() => [document.querySelector('dialog.msgbox .msgbox-caption').textContent, document.querySelector('dialog.msgbox .msgbox-text').textContent, document.activeElement.textContent]); };
  console.log('box:', await box());
  await page.click('dialog.msgbox button[data-result="1"]');
  await page.waitForFunction(() => !document.querySelector('dialog.msgbox'));
  await page.waitForFunction(() => document.getElementById('window-title').textContent !== '');
  const look = () => page.evaluate(() => ({ title: document.title, device: document.getElementById('ctl-1008').textContent,
    execute: !document.getElementById('ctl-1').disabled, focus: document.activeElement.id, ins: [...document.getElementById('ctl-1000').options].map((o) => o.text),
    outs: [...document.getElementById('ctl-1001').options].map((o) => o.text), status: document.getElementById('ctl-1003').textContent,
    progress: document.getElementById('ctl-1002').value, picker: !document.getElementById('port-picker').hidden }));
  console.log('window:', await look());
  await page.screenshot({ path: '/tmp/webA-window.png' });
  if (action === 'about') {
    await page.click('.window-menu button');
    await page.waitForSelector('dialog.modal[open]');
    console.log('about:', await page.evaluate(() => document.querySelector('dialog.modal').innerText));
    await page.screenshot({ path: '/tmp/webA-about.png' });
    await page.click('dialog.modal #ctl-1');
    await page.waitForFunction(() => !document.querySelector('dialog.modal'));
    console.log('about closed, focus:', await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80)));
  } else if (action === 'second') {
    // A second tab takes the next instance number while the first holds its lock.
    const second = await browser.newPage();
    await second.evaluateOnNewDocument(fs.readFileSync(standin, 'utf8') + `\ninstallStandinMidi(${optionsJson});`);
    await second.goto(url);
    await second.waitForSelector('dialog.msgbox[open]', { timeout: 60000 });
    await second.click('dialog.msgbox button[data-result="1"]');
    await second.waitForFunction(() => document.getElementById('window-title').textContent !== '', { timeout: 30000 });
    console.log('second tab title:', await second.evaluate(() => document.getElementById('window-title').textContent));
  } else if (action === 'exit') {
    await page.click('#ctl-2');
    await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000 });
    console.log('ended:', await page.evaluate(() => document.getElementById('page-ended').textContent));
  } else if (action === 'version') {
    await page.click('#ctl-1007');
    console.log('box:', await box());
    await page.click('dialog.msgbox button[data-result="1"]');
    await page.waitForFunction(() => !document.querySelector('dialog.msgbox'));
    console.log('window:', await look());
  } else if (action === 'update') {
    const t0 = Date.now();
    await page.click('#ctl-1');
    console.log('after click:', await look());
    for (let i = 0; i < 60 && !(await page.$('dialog.msgbox[open]')) && !/completed/.test((await look()).status); ++i) {
      await new Promise((r) => setTimeout(r, 5000));
      const w = await look();
      const snap = await page.evaluate(() => { const s = window.__standin.snapshot(); return { received: s.received?.length, sent: s.sent?.length, keys: Object.keys(s) }; });
      console.log((Date.now() - t0) / 1000, 's', w.status, w.progress, JSON.stringify(snap));
    }
    console.log('ended after', (Date.now() - t0) / 1000, 's', await look());
    const manifest = JSON.parse(fs.readFileSync(path.join(site, 'firmware/manifest.json'), 'utf8'));
    const main = manifest.images.find((i) => i.id === 143);
    console.log('MAIN in flash equals 143.bin:', (await page.evaluate((n) => window.__standin.regionSha256(0x25a000, n), main.size)) === main.sha256);
    await page.screenshot({ path: '/tmp/webA-done.png' });
  }
} finally {
  await browser.close();
  server.kill();
}
