#!/usr/bin/env node
// Maintainer tool: screenshots of every screen of the page against the fake service, for
// checking the layout by eye.  node tests/page/tools/screenshots.js [outdir] [width height]
'use strict';

const { chromium } = require('playwright-core');
const path = require('node:path');
const fs = require('node:fs');
const { startFakeService } = require('../fake-service');

const outDir = path.resolve(process.argv[2] || 'page-shots');
const width = Number(process.argv[3] || 888);
const height = Number(process.argv[4] || 654);

// A QR-looking test picture drawn in the browser (the real one comes from the service).
async function fakeQrDataUrl(page) {
  return page.evaluate(() => {
    const n = 29;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 128;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, 128, 128);
    ctx.fillStyle = '#000';
    let seed = 3;
    const cell = 128 / (n + 8);
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        const eye = (x < 7 && y < 7) || (x >= n - 7 && y < 7) || (x < 7 && y >= n - 7);
        const on = eye
          ? Math.max(Math.abs((x % (n - 7)) - 3), Math.abs((y % (n - 7)) - 3)) !== 2
          : seed / 2147483648 < 0.5;
        if (on) ctx.fillRect(Math.floor((x + 4) * cell), Math.floor((y + 4) * cell), Math.ceil(cell), Math.ceil(cell));
      }
    }
    return canvas.toDataURL('image/png');
  });
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  let releaseRun;
  let installed = false;
  const fake = await startFakeService({
    HasInstallConfig: () => installed,
    RunPipeline: () => new Promise((resolve) => (releaseRun = resolve)),
    GetStatus: () => ({
      vm: installed ? 'running' : 'stopped',
      nic: 'eth0',
      nodeId: installed ? '7f3a9c21-4be0-4d8e-9a61-2c5e0b7d1f44' : '',
      initDone: installed ? 'true' : 'false',
      lastUpdate: new Date().toISOString(),
    }),
  });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(fake.url);
    await page.waitForLoadState('networkidle');
    const qr = await fakeQrDataUrl(page);
    fake.handlers.GetQRCode = () => qr;
    const shot = async (name) => {
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(outDir, name) });
      console.log('wrote', path.join(outDir, name));
    };

    await shot('1-form.png');
    fake.handlers.Preflight = () => [
      { level: 'error', code: 'virtualbox-too-old', message: '已安装的 VirtualBox 6.1.50 版本过旧，需要 7.0.10 或更高版本，请先升级或卸载 VirtualBox' },
      { level: 'warning', code: 'virtualization-held', message: '硬件虚拟化被其他虚拟化软件（如 Hyper-V）占用，虚拟机可能很慢或无法启动；建议关闭它后重启电脑' },
    ];
    await page.fill('#disk-size', '121');
    await page.waitForSelector('#preflight-findings li');
    await shot('1b-form-preflight.png');
    fake.handlers.Preflight = () => [];
    await page.fill('#disk-size', '120');
    await page.waitForFunction(() => !document.getElementById('start-button').disabled);

    await page.click('#storage-help');
    await shot('2-form-tooltip.png');
    await page.keyboard.press('Escape');

    await page.click('#info-brand');
    await page.click('#screen-info .js-close');
    await shot('3-confirm-exit.png');
    await page.keyboard.press('Escape');

    await fake.waitForEventClient();
    await page.click('#start-button');
    fake.emit('pipeline-log-reset', null);
    fake.emit('pipeline-log', '2025-01-02 15:04:05.123|info |[step:prepare] prepare start');
    fake.emit('pipeline-log', '2025-01-02 15:04:06.001|info |[step:virtualbox] virtualbox found');
    fake.emit('pipeline-log', '2025-01-02 15:04:07.456|info |[step:vmimage] downloading part 3/12');
    fake.emit(
      'pipeline-progress',
      JSON.stringify({ step: 'vmimage', bytesDone: 1.2 * 1024 ** 3, bytesTotal: 3.4 * 1024 ** 3, bytesPerSecond: 12.5 * 1024 ** 2, secondsLeft: 170 }),
    );
    await shot('4-progress.png');

    installed = true;
    releaseRun(null);
    await page.waitForSelector('#screen-done.active');
    await page.click('#message-ok');
    await page.waitForSelector('#qr-image.loaded');
    await shot('5-done.png');

    await page.click('#done-uninstall-button');
    await shot('6-confirm-uninstall.png');
    await page.click('#confirm-cancel');

    fake.handlers.RunUninstall = () => {
      throw new Error('stop vm failed: exit status 1 (VBoxManage: error: The object is not ready)');
    };
    await page.click('#done-uninstall-button');
    await page.click('#confirm-ok');
    await page.waitForSelector('#message-backdrop:not([hidden])');
    await shot('7-message.png');
  } finally {
    await browser.close();
    await fake.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
