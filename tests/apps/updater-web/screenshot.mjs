// Screenshots of the page by hand, in headless Chromium against the stand-in device, at the widths
// given (the window up and its start-up warning answered), to look at the layout:
//   node screenshot.mjs OUT-FOLDER [WIDTH ...]      (default 1000 and 1400; the site: UPDATER_WEB_SITE)
// Writes OUT-FOLDER/page-<width>-<step>.png for the steps connect, window and update.
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from './harness.mjs';
import { IDOK, ctl, waitForStart, passStartupWarning } from './page.mjs';

const [out = '.', ...widthArgs] = process.argv.slice(2);
const widths = widthArgs.length ? widthArgs.map(Number) : [1000, 1400];
fs.mkdirSync(out, { recursive: true });
const chromium = await launchBrowser();
try {
  for (const width of widths) {
    const session = await openPage(chromium.browser, { standin: { holdAnswersFrom: { kind: 'write-block', nth: 300 } } });
    try {
      const { page } = session;
      await page.setViewport({ width, height: 900 });
      const shot = (step) => page.screenshot({ path: path.join(out, `page-${width}-${step}.png`), fullPage: true });
      await page.waitForFunction(() => document.body.dataset.state !== 'loading');
      await shot('connect');
      await waitForStart(page);
      await passStartupWarning(page);
      await shot('window');
      await page.click(ctl(IDOK));
      await page.waitForFunction(() => window.__standin.snapshot().heldCount > 0);
      await page.waitForFunction(() => /left$/.test(document.getElementById('progress-note').textContent));
      await shot('update');
      await page.evaluate(() => window.__standin.releaseHeld());
    } finally {
      await session.close();
    }
  }
} finally {
  await chromium.close();
}
