'use strict';
// What the browser suites share: the system Chromium, waiting on conditions, reading the
// page's screens, and the page's boxes on its 888 x 654 design canvas.

const assert = require('node:assert/strict');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (err) {
  chromium = null;
}

const CHROMIUM = process.env.PELIRA_CHROMIUM || '/usr/bin/chromium';
// Playwright's own sandbox helper is not there, and nothing here may reach the network.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
const skipReason = !chromium ? 'playwright-core is not installed (npm ci)' : false;

function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

// Polls predicate (sync or async) every 25 ms until it holds, or fails after timeoutMs.
async function until(predicate, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const text = (page, selector) => page.locator(selector).textContent();
const activeScreen = (page) => page.locator('.screen.active').getAttribute('data-screen');

// Boxes on the 888 x 654 design canvas (left, top, width, height; null = not checked).
const LAYOUT = {
  info: [
    ['#info-decor', [-172, -327, 676, 661]],
    ['#info-brand', [320, 99, null, 82]],
    ['#info-brand .brand-logo', [320, 99, 108, 82]],
    ['#screen-info .js-minimise', [796, 20, 32, 32]],
    ['#screen-info .js-close', [836, 20, 32, 32]],
    ['#form', [85, 243, 717, null]],
    ['#app-path-box', [255, 243, 547, 40]],
    ['#disk-path-box', [255, 307, 547, 40]],
    ['#storage-help', [183, 316, 22, 22]],
    ['#disk-size-box', [255, 371, 547, 40]],
    ['#start-button', [227, 475, 444, 38]],
    ['#form-uninstall-button', [683, 475, null, 38]],
    ['#form-hint', [227, 527, 444, null]],
  ],
  installing: [
    ['#installing-bg', [0, 48, 888, 467]],
    ['#installing-brand .brand-logo', [16, 6, 42, 32]],
    ['#screen-installing .js-minimise', [800, 9, 32, 32]],
    ['#screen-installing .js-close', [840, 9, 32, 32]],
    ['#features', [143, 179, null, null]],
    ['#progress-line', [49, 546, null, null]],
    ['#progress-track', [49, 581, 790, 12]],
    ['#log-button', [765, 605, 74, 35]],
  ],
  done: [
    ['#done-decor-image', [-181.76, -328, 676, 661]],
    ['#done-brand', [320, 79, null, 82]],
    ['#screen-done .js-close', [836, 20, 32, 32]],
    ['#done-title img', [78, 173, 32, 32]],
    ['#done-text', [120, 225, 368, null]],
    ['#qr-card', [120, 290, 176, 224]],
    ['#qr-frame', [120, 290, 176, 176]],
    ['#qr-image', [129, 299, 158, 158]],
    ['#info-card', [370, 274, 442, 238]],
    ['#done-uninstall-button', [644, null, 168, 35]],
  ],
};

// Waits for the screen's entry transition to end, then compares its boxes with LAYOUT.
// Hidden elements (the form's uninstall button without a record) are skipped.
async function checkLayout(page, screen) {
  await page.waitForFunction((name) => {
    const el = document.querySelector(`.screen[data-screen="${name}"]`);
    const style = getComputedStyle(el);
    // Measured once nothing moves: a transition elsewhere (the screen that left, a dialog)
    // can still shift what is measured on a loaded machine.
    const settled = document.getAnimations().every((a) => a.playState !== 'running');
    return settled && style.opacity === '1' && style.transform === 'none';
  }, screen);
  for (const [selector, want] of LAYOUT[screen]) {
    const box = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      if (el.hidden) return null;
      const canvas = document.getElementById('canvas').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return [r.left - canvas.left, r.top - canvas.top, r.width, r.height];
    }, selector);
    if (box === null) continue;
    want.forEach((v, i) => {
      if (v !== null) assert.ok(Math.abs(box[i] - v) < 0.5, `${screen} ${selector}: ${box} vs ${want}`);
    });
  }
}

module.exports = {
  chromium,
  CHROMIUM,
  CHROMIUM_ARGS,
  skipReason,
  launchBrowser,
  until,
  text,
  activeScreen,
  LAYOUT,
  checkLayout,
};
