'use strict';
// The Windows build's demo under Wine, clicked through in the system Chromium: the exe
// serves its browser shell and drives the Linux vbox-sim through vbox-bridge. As on a
// Chinese Windows (the test preset runs Wine in zh_CN as 张三), its own folder and the
// folders typed into the form have Chinese names with blanks. It installs to the binding
// QR code, uninstalls, and ends when the page closes it.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { skipReason, launchBrowser, text, activeScreen } = require('../page/browser-support');
const { cleanEnvironment, firstStdoutLine, withTimeout, decodeQr } = require('./demo-support');

const SOURCE_DIR = path.resolve(__dirname, '../..');
const BINARY_DIR = path.resolve(process.env.PELIRA_BINARY_DIR || path.join(SOURCE_DIR, 'build-windows'));
const LINUX_BINARY_DIR = path.resolve(process.env.PELIRA_LINUX_BINARY_DIR || path.join(SOURCE_DIR, 'build'));
const PROGRAM = path.join(BINARY_DIR, 'src/pelira-console.exe');
const VBOX_SIM = path.join(LINUX_BINARY_DIR, 'tools/vbox-sim/vbox-sim');
const ARTIFACTS = path.join(BINARY_DIR, 'e2e-artifacts');
const BIND_BASE_URL = 'https://www.pelira.cloud';

// Wine is slower to start than a native program; every wait ends once its condition holds.
const START_TIMEOUT_MS = 120000;
const RUN_TIMEOUT_MS = 300000;
const EXIT_TIMEOUT_MS = 30000;

let browser;

test.before(async () => {
  if (skipReason) return;
  assert.ok(fs.existsSync(PROGRAM), `${PROGRAM} is missing: build the windows preset first`);
  assert.ok(fs.existsSync(VBOX_SIM), `${VBOX_SIM} is missing: build the default preset first`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// "/tmp/x" as Wine names it.
const windowsPath = (linuxPath) => 'Z:' + linuxPath.replaceAll('/', '\\');

// The title and text of the next message box.
async function nextMessage(page) {
  await page.waitForSelector('#message-backdrop:not([hidden])', { timeout: RUN_TIMEOUT_MS });
  return [await text(page, '#message-title'), await text(page, '#message-text')];
}

test('windows demo under Wine: install to the binding QR code, uninstall, close', { skip: skipReason, timeout: 3 * RUN_TIMEOUT_MS }, async (t) => {
  const tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelira-wine-e2e-'));
  const demoDir = path.join(tmpDir, '演示 目录');
  fs.mkdirSync(demoDir);
  const env = cleanEnvironment();
  env.PELIRA_DEMO_DIR = windowsPath(demoDir);
  env.PELIRA_DEMO_LINUX_TOOLS = path.join(LINUX_BINARY_DIR, 'tools');
  env.WINEDEBUG = env.WINEDEBUG || '-all';
  const child = spawn('wine', [PROGRAM, '--demo', '--browser', '--no-open'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // The form's folders are picked with a dialog, which the test cannot click: it keeps the
  // defaults, which lie in the demo's Chinese folder.
  const appDir = path.join(demoDir, 'app');
  const diskDir = path.join(appDir, 'vmdata');
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    // A stand-in client still waiting when the program ended: Wine does not always end
    // the processes of a closed job, and one left behind keeps the Wine server, and with
    // it every Wine test's output, open.
    const leftover = spawnSync('sh', ['-c', 'pgrep -af "vbox-bridge\\.exe" && pkill -f "vbox-bridge\\.exe"'], { encoding: 'utf8' }).stdout;
    fs.writeFileSync(path.join(ARTIFACTS, 'windows-demo-stderr.txt'), stderr + (leftover ? `\nended after the program: ${leftover}` : ''));
    const runLog = path.join(appDir, 'install.log');
    if (fs.existsSync(runLog)) fs.copyFileSync(runLog, path.join(ARTIFACTS, 'windows-install.log'));
    fs.rmSync(tmpDir, { recursive: true, force: true });
  });

  let url;
  try {
    url = await withTimeout(firstStdoutLine(child, exited), START_TIMEOUT_MS, 'the demo address');
  } catch (err) {
    throw new Error(`${err.message}\n${stderr}`);
  }
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/);

  const context = await browser.newContext({ viewport: { width: 888, height: 654 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  t.after(() => assert.deepEqual(pageErrors, [], 'script errors on the page'));
  await page.goto(url);

  // The form offers the demo's own folder, a Windows path with Chinese in it, shown as it is.
  const winAppDir = windowsPath(appDir);
  await page.waitForFunction((dir) => document.getElementById('app-path').value === dir, winAppDir);
  assert.equal(await page.inputValue('#disk-path'), windowsPath(diskDir));
  await page.screenshot({ path: path.join(ARTIFACTS, 'windows-form.png') });

  // The default size may be more than this machine's volume can give a data disk.
  await page.fill('#disk-size', '20');
  await page.click('#start-button');
  assert.equal(await activeScreen(page), 'installing');
  assert.deepEqual(await nextMessage(page), ['完成', '安装流程执行完毕！']);
  await page.click('#message-ok');
  assert.equal(await activeScreen(page), 'done');

  const nodeId = fs.readFileSync(path.join(appDir, 'initvm', 'node_id'), 'utf8').trim();
  assert.notEqual(nodeId, '');
  await page.waitForSelector('#qr-image.loaded');
  assert.equal(await text(page, '#qr-node-id'), nodeId);
  assert.equal(decodeQr(await page.getAttribute('#qr-image', 'src'), path.join(ARTIFACTS, 'windows-qr-code.png')), `${BIND_BASE_URL}/bind?device_id=${nodeId}`);
  assert.equal(await text(page, '#summary-app-path'), winAppDir);
  assert.ok(fs.statSync(path.join(diskDir, 'zrvm1', 'zrvm1-disk002.vdi')).isFile(), 'the data disk is in the Chinese folder');
  // The start at boot is on: its task definition is kept in the demo's own tree.
  const taskFile = path.join(demoDir, 'host-root', 'Windows', 'System32', 'Tasks', 'Pelira-zrvm1');
  await page.waitForFunction(() => !document.getElementById('done-autostart').hidden);
  assert.equal(await text(page, '#done-autostart'), '开机自动启动：已开启');
  assert.ok(fs.readFileSync(taskFile, 'utf16le').includes('<LogonType>S4U</LogonType>'));
  await page.screenshot({ path: path.join(ARTIFACTS, 'windows-done.png') });

  await page.click('#done-uninstall-button');
  await page.click('#confirm-ok');
  assert.deepEqual(await nextMessage(page), ['完成', '卸载流程执行完毕！']);
  await page.click('#message-ok');
  assert.equal(await activeScreen(page), 'info');
  assert.equal(fs.existsSync(path.join(appDir, 'config.json')), false);
  assert.equal(fs.existsSync(taskFile), false);
  const simEnv = { ...process.env, VBOXSIM_HOME: path.join(demoDir, 'vbox-sim') };
  assert.equal(execFileSync(VBOX_SIM, ['list', 'vms'], { env: simEnv, encoding: 'utf8' }), '');

  await page.click('#screen-info .js-close');
  await page.waitForSelector('#confirm-backdrop:not([hidden])');
  await page.click('#confirm-ok');
  assert.deepEqual(await withTimeout(exited, EXIT_TIMEOUT_MS, 'the program to end'), { code: 0, signal: null });
});
