'use strict';
// The real program end to end: a demo instance (vbox-sim, a loopback image server, a
// private directory) serves its browser shell, and the system Chromium clicks through it.
// Screenshots go to <build>/e2e-artifacts/ for checking the layout by eye.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { skipReason, launchBrowser, text, activeScreen, checkLayout, until } = require('../page/browser-support');
const { cleanEnvironment, firstStdoutLine, withTimeout, decodeQr } = require('./demo-support');

const SOURCE_DIR = path.resolve(__dirname, '../..');
const BINARY_DIR = path.resolve(process.env.PELIRA_BINARY_DIR || path.join(SOURCE_DIR, 'build'));
const PROGRAM = path.join(BINARY_DIR, 'src/pelira-console');
const VBOX_SIM = path.join(BINARY_DIR, 'tools/vbox-sim/vbox-sim');
const ARTIFACTS = path.join(BINARY_DIR, 'e2e-artifacts');
const BIND_BASE_URL = 'https://www.pelira.cloud';

// Generous bounds for a loaded machine; every wait ends as soon as its condition holds.
const START_TIMEOUT_MS = 60000;
const RUN_TIMEOUT_MS = 240000;
const EXIT_TIMEOUT_MS = 20000;

const INSTALL_LABELS = ['准备环境', '安装 VirtualBox', '下载虚拟机镜像', '导入虚拟机', '配置网络', '启动虚拟机', '初始化虚拟机'];
const INSTALL_LINES = INSTALL_LABELS.map((label, i) => `步骤 ${i + 1}/7：${label}`);
const UNINSTALL_LINES = ['停止虚拟机', '删除虚拟机'].map((label, i) => `步骤 ${i + 1}/2：${label}`);
// With the page clock stopped the time base stays at 10, so each step shows its step base;
// the image's bytes move the bar within step 3's share (44..55) on top of these.
const INSTALL_PERCENTS = ['12%', '21%', '33%', '44%', '56%', '67%', '79%', '90%', '100%'];
// The demo's image parts trickle out at this pace, so the download lasts a few seconds.
const IMAGE_BYTES_PER_SECOND = '1024';
const EXIT_MESSAGE = '安装尚未完成，再次打开需要重新初始化，您确定要退出安装吗？';
const UNINSTALL_MESSAGE = '卸载后需要重新安装，请谨慎操作！';

let browser;

test.before(async () => {
  if (skipReason) return;
  assert.ok(fs.existsSync(PROGRAM), `${PROGRAM} is missing: build the program first`);
  assert.ok(fs.existsSync(VBOX_SIM), `${VBOX_SIM} is missing: build vbox-sim first`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// Starts `pelira-console --demo --browser` in a fresh directory; the demo's log and the
// run log are kept as artifacts under the given name.
// With `open`, it starts a browser itself (the desktop's opener found through `env`).
async function startDemo(t, name, { open = false, env = {} } = {}) {
  const demoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelira-e2e-'));
  const args = ['--demo', '--browser', ...(open ? [] : ['--no-open']), '--port', '0'];
  const child = spawn(PROGRAM, args, {
    env: { ...cleanEnvironment(), PELIRA_DEMO_DIR: demoDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    fs.writeFileSync(path.join(ARTIFACTS, `${name}-demo-stderr.txt`), stderr);
    const runLog = path.join(demoDir, 'app', 'install.log');
    if (fs.existsSync(runLog)) fs.copyFileSync(runLog, path.join(ARTIFACTS, `${name}-install.log`));
    fs.rmSync(demoDir, { recursive: true, force: true });
  });
  let url;
  try {
    url = await withTimeout(firstStdoutLine(child, exited), START_TIMEOUT_MS, 'the demo address');
  } catch (err) {
    throw new Error(`${err.message}\n${stderr}`);
  }
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/);
  assert.match(stderr, /^demo: /m);
  return {
    url,
    appDir: path.join(demoDir, 'app'),
    // Where the demo registers the start at boot: a host tree of its own.
    unitFile: path.join(demoDir, 'host-root', 'etc', 'systemd', 'system', 'pelira-zrvm1.service'),
    // VBOXSIM_HOME of the demo, for the simulator's own commands.
    sim: (...args) => {
      const env = { ...process.env, VBOXSIM_HOME: path.join(demoDir, 'vbox-sim') };
      return execFileSync(VBOX_SIM, args, { env, encoding: 'utf8' });
    },
    alive: () => child.exitCode === null && child.signalCode === null,
    exit: () => withTimeout(exited, EXIT_TIMEOUT_MS, 'the program to end'),
  };
}

// A page on the demo with its clock stopped: no status polls and a still time base, so
// only the program's answers and events move it.
async function openDemoPage(t, demo) {
  const context = await browser.newContext({ viewport: { width: 888, height: 654 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  t.after(() => assert.deepEqual(pageErrors, [], 'script errors on the page'));
  await page.clock.install({ time: new Date('2025-01-02T08:00:00Z') });
  // The event streams the bridge opens, so a run starts only once its events can arrive.
  await page.addInitScript(() => {
    const Native = window.EventSource;
    window.__eventSources = [];
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        window.__eventSources.push(this);
      }
    };
  });
  await page.goto(demo.url);
  await page.waitForFunction(() => window.__eventSources.some((s) => s.readyState === EventSource.OPEN));
  return page;
}

// Records every text the progress line and the percentage take from now on.
function recordProgress(page) {
  return page.evaluate(() => {
    window.__seen = { line: [], percent: [], bytes: [] };
    for (const [key, id] of [
      ['line', 'progress-line'],
      ['percent', 'progress-percent'],
      ['bytes', 'byte-progress'],
    ]) {
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) window.__seen[key].push(node.textContent);
        }
      }).observe(document.getElementById(id), { childList: true });
    }
  });
}

function withoutRepeats(list) {
  return list.filter((v, i) => i === 0 || v !== list[i - 1]);
}

// The step lines shown, each once, in order; the error label in between is left out.
async function stepLinesSeen(page) {
  const seen = await page.evaluate(() => window.__seen);
  return {
    lines: withoutRepeats(seen.line.filter((l) => l.startsWith('步骤 ') && !l.endsWith('发生错误'))),
    percents: withoutRepeats(seen.percent),
    byteLines: withoutRepeats(seen.bytes.filter((l) => l !== '')),
  };
}

// The message's text; for a failed run, the error itself (shown under its advice).
async function waitForMessage(page, title) {
  await page.waitForSelector('#message-backdrop:not([hidden])', { timeout: RUN_TIMEOUT_MS });
  assert.equal(await text(page, '#message-title'), title);
  if (await page.isVisible('#message-text .message-details')) return text(page, '#message-text .message-details');
  return text(page, '#message-text');
}

// A failed run's box: title, headline, advice, the label, then the unchanged error.
async function waitForFailure(page) {
  const details = await waitForMessage(page, '错误');
  const part = (name) => text(page, `#message-text .message-${name}`);
  return { headline: await part('headline'), advice: await part('advice'), label: await part('details-label'), details };
}

// The confirmation dialog: a 368 x 184 box in the middle of the window.
async function checkConfirmDialog(page) {
  const box = await page.locator('#confirm-dialog').boundingBox();
  assert.deepEqual([box.x, box.y, box.width, box.height], [(888 - 368) / 2, (654 - 184) / 2, 368, 184]);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// The node id is wider than the QR card: it must show whole, not cut.
function nodeIdCentredUnderQr(page) {
  return page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('qr-node-id'));
    const textBox = range.getBoundingClientRect();
    const frame = document.getElementById('qr-frame').getBoundingClientRect();
    const centre = (box) => (box.left + box.right) / 2;
    return Math.abs(centre(textBox) - centre(frame)) < 1;
  });
}

async function waitForQrImage(page) {
  await page.waitForSelector('#qr-image.loaded');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('qr-image')).opacity === '1');
}

const RUN_TEST = { skip: skipReason, timeout: 2 * RUN_TIMEOUT_MS };

test('demo: without the service the page falls back on the program\'s own directory, never a Windows path', RUN_TEST, async (t) => {
  const demo = await startDemo(t, 'fallback');
  const context = await browser.newContext({ viewport: { width: 888, height: 654 } });
  t.after(() => context.close());
  const page = await context.newPage();
  // A wrong token: every call is refused, so only what the shell told the page shows.
  await page.goto(demo.url.replace(/token=\S+$/, 'token=wrong'));
  await page.waitForFunction(() => document.getElementById('app-path').value !== '');
  assert.equal(await page.inputValue('#app-path'), demo.appDir);
  assert.equal(await page.inputValue('#disk-path'), demo.appDir + '/vmdata');
  assert.equal(await page.getAttribute('#app-path', 'placeholder'), demo.appDir);
  assert.doesNotMatch(await page.content(), /ProgramData|[A-Z]:\\/);
});

// Another web server on this host, as any local program may run: records what browsers
// send it.
async function startOtherLocalServer(t) {
  const http = require('node:http');
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>other</title><p>another local server</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests };
}

test('demo: the browser the program opens trades its code once for a session no other local server sees', RUN_TEST, async (t) => {
  // The desktop's opener: notes the address it was given.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'pelira-opener-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  const record = path.join(bin, 'opened');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > "${record}.part" && mv "${record}.part" "${record}"\n`, {
    mode: 0o755,
  });
  const demo = await startDemo(t, 'launch', { open: true, env: { PATH: bin + ':' + process.env.PATH } });
  const token = new URL(demo.url).searchParams.get('token');
  await withTimeout(
    (async () => {
      while (!fs.existsSync(record)) await new Promise((r) => setTimeout(r, 50));
    })(),
    START_TIMEOUT_MS,
    'the opener',
  );
  const launchUrl = fs.readFileSync(record, 'utf8');
  assert.match(launchUrl, /^file:\/\/\//);
  const launchFile = fs.readFileSync(decodeURIComponent(new URL(launchUrl).pathname), 'utf8');
  assert.ok(!launchUrl.includes(token) && !launchFile.includes(token), 'the token reached the browser');
  const code = /#code=([0-9a-f]+)/.exec(launchFile)[1];

  const context = await browser.newContext({ viewport: { width: 888, height: 654 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  // Whatever the page's own policy refused (an inline script, a style, an image).
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) pageErrors.push(message.text());
  });
  const sent = [];
  page.on('request', (request) => sent.push(request.url()));
  await page.goto(launchUrl);
  const origin = new URL(demo.url).origin;
  await page.waitForURL(origin + '/');
  const status = await page.evaluate(() => window.peliraBridge.call('GetStatus'));
  assert.equal(typeof status.vm, 'string');
  const session = await page.evaluate(() => sessionStorage.getItem('pelira-session'));
  assert.match(session || '', /^[0-9a-f]{32}$/);
  assert.deepEqual(await context.cookies(), [], 'the program set a cookie');
  assert.ok(!sent.some((url) => url.includes(code)), 'the code travelled in a request line');
  await page.waitForFunction(() => document.getElementById('app-path').value !== '');
  await shot(page, 'launch-session');

  // A reload keeps working on the tab's session; the spent code opens nothing for anyone.
  await page.reload();
  assert.equal(page.url(), origin + '/');
  assert.equal(typeof (await page.evaluate(() => window.peliraBridge.call('GetStatus'))).vm, 'string');
  const other = await browser.newContext();
  t.after(() => other.close());
  const latecomer = await other.newPage();
  await latecomer.goto(origin + '/#code=' + code);
  const refused = await latecomer.evaluate(() => window.peliraBridge.call('GetStatus').then(() => 'answered', (err) => err.message));
  assert.match(refused, /has been used already or has expired/);

  // The same browser visits another local server: nothing of ours goes along, and a
  // client that says nothing about where it comes from gets nowhere with what it saw.
  const elsewhere = await startOtherLocalServer(t);
  await page.goto(elsewhere.origin + '/probe');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pelira-session')), null);
  assert.equal(elsewhere.requests.length > 0, true);
  for (const request of elsewhere.requests) {
    const headers = JSON.stringify(request.headers);
    assert.ok(!headers.includes(session) && !headers.includes(token), `our credential reached another server: ${headers}`);
    assert.equal(request.headers.cookie, undefined, `a cookie reached another server: ${headers}`);
  }
  const seen = JSON.stringify(elsewhere.requests.map((r) => r.headers.cookie || ''));
  const replay = await fetch(origin + '/api/call/GetStatus', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: seen },
    body: '[]',
  });
  assert.equal(replay.status, 403);
  assert.deepEqual(pageErrors, [], 'script errors on the page');
});

test('demo install from the form to the binding QR code, then uninstall and close', RUN_TEST, async (t) => {
  const demo = await startDemo(t, 'install', { env: { PELIRA_DEMO_IMAGE_RATE: IMAGE_BYTES_PER_SECOND } });
  const page = await openDemoPage(t, demo);

  // No record yet: the service's defaults, which are the demo's own directory.
  await page.waitForFunction((dir) => document.getElementById('app-path').value === dir, demo.appDir);
  assert.equal(await page.inputValue('#disk-path'), path.join(demo.appDir, 'vmdata'));
  assert.equal(await page.inputValue('#disk-size'), '120');
  assert.equal(await page.isHidden('#form-uninstall-button'), true);
  assert.equal(await activeScreen(page), 'info');
  await checkLayout(page, 'info');
  await shot(page, 'form');
  // A disk the volume can never hold is found by the pre-flight check once typing pauses:
  // the form says so and start stays disabled.
  await page.fill('#disk-size', '900000');
  await page.clock.runFor(500);
  await page.waitForSelector('#preflight-findings li.error', { timeout: RUN_TIMEOUT_MS });
  assert.match(await text(page, '#preflight-findings li.error'), /^存储目录所在磁盘容量不足：数据盘需要 900000 GB，整个磁盘只有 [\d.]+ GB/);
  assert.equal(await page.isDisabled('#start-button'), true);
  // The service itself refuses the same request before anything is recorded.
  const refusal = await page.evaluate(() =>
    window.peliraBridge.call('RunPipeline', { vmDiskSizeGB: '900000' }).then(
      () => '',
      (err) => err.message,
    ),
  );
  assert.match(refusal, /^安装前检查未通过：\n存储目录所在磁盘容量不足：数据盘需要 900000 GB/);
  assert.equal(fs.existsSync(path.join(demo.appDir, 'config.json')), false);
  // A size of its own, small enough for any machine that runs this, to be read back from the
  // installation record later.
  await page.fill('#disk-size', '20');
  await page.clock.runFor(500);
  await page.waitForFunction(() => !document.getElementById('start-button').disabled, null, { timeout: RUN_TIMEOUT_MS });
  assert.equal(await page.isVisible('#preflight-findings li.error'), false);

  await recordProgress(page);
  await page.click('#start-button');
  assert.equal(await activeScreen(page), 'installing');
  // The guest takes seconds to boot: a steady moment for the progress screen.
  await page.waitForFunction(() => document.getElementById('progress-line').textContent.startsWith('步骤 6/7'), null, {
    timeout: RUN_TIMEOUT_MS,
  });
  await checkLayout(page, 'installing');
  await shot(page, 'progress');

  // A second tab cannot start a run on top of this one; it says so in its message box.
  const second = await page.context().newPage();
  await second.goto(demo.url);
  await second.waitForSelector('#start-button:visible, #form-uninstall-button:visible');
  await second.click(await second.isVisible('#start-button') ? '#start-button' : '#form-uninstall-button');
  if (await second.isVisible('#confirm-ok')) await second.click('#confirm-ok');
  assert.equal(await waitForMessage(second, '错误'), 'another install or uninstall is already running; wait for it to finish');
  await shot(second, 'second-tab-refused');
  await second.close();

  assert.equal(await waitForMessage(page, '完成'), '安装流程执行完毕！');
  assert.equal(await activeScreen(page), 'done');
  const { lines, percents, byteLines } = await stepLinesSeen(page);
  assert.deepEqual(lines, INSTALL_LINES);
  // Every step base shows, in order, and the bar never goes back.
  assert.deepEqual(percents.filter((p) => INSTALL_PERCENTS.includes(p)), INSTALL_PERCENTS);
  const numbers = percents.map((p) => Number.parseInt(p, 10));
  assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b), percents.join(' '));
  const imageShare = numbers.filter((n) => n > 44 && n < 56);
  assert.ok(imageShare.length > 0, `the bar moved within the image step: ${percents.join(' ')}`);
  // The byte line moved while the image came in: several readings, done growing.
  assert.ok(byteLines.length >= 2, byteLines.join(' | '));
  for (const line of byteLines) assert.match(line, /^已下载 \d+(\.\d)? (B|KB) \/ \d+(\.\d)? KB/);
  await shot(page, 'message-done');
  await page.click('#message-ok');

  const nodeId = fs.readFileSync(path.join(demo.appDir, 'initvm', 'node_id'), 'utf8').trim();
  assert.notEqual(nodeId, '');
  await waitForQrImage(page);
  assert.equal(await text(page, '#qr-node-id'), nodeId);
  assert.ok(await nodeIdCentredUnderQr(page), 'the whole node id, centred under the QR frame');
  // Read back from the demo's own folder: two runs of this suite at once share ARTIFACTS.
  const qrFile = path.join(path.dirname(demo.appDir), 'qr-code.png');
  assert.equal(decodeQr(await page.getAttribute('#qr-image', 'src'), qrFile), `${BIND_BASE_URL}/bind?device_id=${nodeId}`);
  fs.copyFileSync(qrFile, path.join(ARTIFACTS, 'qr-code.png'));
  assert.equal(await text(page, '#summary-app-path'), demo.appDir);
  assert.equal(await text(page, '#summary-disk-size'), '20GB');
  // The start at boot is on, registered with the real systemctl in the demo's own tree.
  await page.waitForFunction(() => !document.getElementById('done-autostart').hidden);
  assert.equal(await text(page, '#done-autostart'), '开机自动启动：已开启');
  assert.match(fs.readFileSync(demo.unitFile, 'utf8'), /^ExecStart=".+\/vbox-sim" startvm "zrvm1" --type headless$/m);
  await checkLayout(page, 'done');
  await shot(page, 'done');

  // Diagnostics for support: the folder asked for in the page, the file named in the answer.
  const bundleDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelira-e2e-bundle-'));
  t.after(() => fs.rmSync(bundleDir, { recursive: true, force: true }));
  await page.click('#screen-done .js-diagnostics');
  await page.waitForSelector('#prompt-backdrop:not([hidden])');
  assert.equal(await text(page, '#prompt-title'), '选择诊断信息的保存位置');
  await page.fill('#prompt-input', bundleDir);
  await page.click('#prompt-ok');
  const saved = await waitForMessage(page, '提示');
  const bundle = saved.replace('诊断信息已保存到：', '');
  assert.match(path.basename(bundle), /^pelira-diagnostics-\d{8}-\d{6}\.zip$/);
  assert.equal(path.dirname(bundle), bundleDir);
  const entries = execFileSync('unzip', ['-Z1', bundle], { encoding: 'utf8' }).trim().split('\n');
  for (const entry of ['logs/install.log', 'config.json', 'vbox/showvminfo.txt', 'vbox/list-hdds.txt', 'host.json', 'preflight.json']) {
    assert.ok(entries.includes(entry), `${entry} in ${entries}`);
  }
  const showvminfo = execFileSync('unzip', ['-p', bundle, 'vbox/showvminfo.txt'], { encoding: 'utf8' });
  assert.match(showvminfo, /VMState="running"/);
  await page.click('#message-ok');

  // A fresh page fills its form from the installation record and opens on the done screen.
  await page.reload();
  await page.waitForSelector('#screen-done.active');
  await page.waitForFunction(() => document.getElementById('disk-size').value === '20');
  assert.equal(await page.inputValue('#app-path'), demo.appDir);
  assert.equal(await page.inputValue('#disk-path'), path.join(demo.appDir, 'vmdata'));
  await waitForQrImage(page);
  await page.waitForFunction(() => !document.getElementById('form-uninstall-button').hidden);

  // Uninstall from the done screen, after confirming.
  await page.waitForFunction(() => window.__eventSources.some((s) => s.readyState === EventSource.OPEN));
  await recordProgress(page);
  await page.click('#done-uninstall-button');
  assert.equal(await text(page, '#confirm-message'), UNINSTALL_MESSAGE);
  assert.equal(await text(page, '#confirm-ok'), '确定卸载');
  await checkConfirmDialog(page);
  await shot(page, 'confirm-uninstall');
  await page.click('#confirm-ok');
  assert.equal(await activeScreen(page), 'installing');
  assert.equal(await waitForMessage(page, '完成'), '卸载流程执行完毕！');
  assert.equal(await activeScreen(page), 'info');
  assert.deepEqual((await stepLinesSeen(page)).lines, UNINSTALL_LINES);
  await page.click('#message-ok');
  await page.waitForFunction(() => document.getElementById('form-uninstall-button').hidden);
  assert.equal(fs.existsSync(path.join(demo.appDir, 'config.json')), false);
  assert.equal(fs.existsSync(path.join(demo.appDir, 'initvm', '.init_done')), false);
  assert.equal(fs.existsSync(demo.unitFile), false);
  assert.equal(demo.sim('list', 'vms'), '');

  // Closing from the form asks first; confirming ends the program.
  await page.click('#screen-info .js-close');
  await page.waitForSelector('#confirm-backdrop:not([hidden])');
  assert.equal(await text(page, '#confirm-message'), EXIT_MESSAGE);
  assert.equal(await text(page, '#confirm-ok'), '确定');
  await checkConfirmDialog(page);
  await shot(page, 'confirm-exit');
  assert.ok(demo.alive(), 'the program still runs while the dialog asks');
  await page.click('#confirm-ok');
  assert.deepEqual(await demo.exit(), { code: 0, signal: null });
});

test('demo: the form waits for the image host; a failed run shows its error and returns to the form; the next run finishes; close ends it', RUN_TEST, async (t) => {
  const demo = await startDemo(t, 'failure');
  const images = path.join(path.dirname(demo.appDir), 'image-server');
  fs.renameSync(images, images + '.away');
  const page = await openDemoPage(t, demo);
  await page.waitForFunction((dir) => document.getElementById('app-path').value === dir, demo.appDir);

  // The image host is away before the form's first check: the form says so, start stays
  // disabled, and the service refuses the run itself with every error. Nothing here
  // depends on when the form checks: no check can have seen the host before.
  await page.waitForSelector('#preflight-findings li.error[data-code="image-host"]', { timeout: RUN_TIMEOUT_MS });
  assert.match(
    await text(page, '#preflight-findings li.error'),
    /^无法连接镜像服务器，请检查网络后重试（Get "http:\/\/127\.0\.0\.1:\d+\/.+\.md5": unexpected HTTP status 404）$/,
  );
  assert.equal(await page.isDisabled('#start-button'), true);
  const refusal = await page.evaluate(() =>
    window.peliraBridge.call('RunPipeline', {}).then(
      () => '',
      (err) => err.message,
    ),
  );
  assert.match(refusal, /^安装前检查未通过：\n无法连接镜像服务器，请检查网络后重试（Get "http:\/\/127\.0\.0\.1:\d+\/.+\.md5": unexpected HTTP status 404）$/);
  assert.equal(fs.existsSync(path.join(demo.appDir, 'config.json')), false);
  await shot(page, 'form-image-host-away');

  // The host comes back: the form asks again by itself and allows start, no field changed.
  fs.renameSync(images + '.away', images);
  await page.waitForFunction(() => !document.getElementById('start-button').disabled, null, { timeout: RUN_TIMEOUT_MS });
  await page.waitForFunction(() => document.querySelector('#preflight-findings li.error') === null, null, { timeout: RUN_TIMEOUT_MS });

  demo.sim('fault', 'add', '--command', 'startvm', '--kind', 'fail', '--count', '1');
  await recordProgress(page);
  await page.click('#start-button');
  // The step's own failure, unchanged, under the general advice; the tool's words went to
  // the run log.
  const startFailure = await waitForFailure(page);
  assert.equal(startFailure.details, 'startvm zrvm1 --type headless failed: exit status 1');
  assert.equal(startFailure.headline, '操作没有完成');
  // The run log ends on the same advice.
  const failedLog = fs.readFileSync(path.join(demo.appDir, 'install.log'), 'utf8').trimEnd().split('\n');
  assert.match(failedLog.at(-1), /\|error\|安装失败：操作没有完成。请查看详细信息和安装日志/);
  assert.equal(await activeScreen(page), 'info');
  assert.equal((await stepLinesSeen(page)).lines.at(-1), INSTALL_LINES[5]);
  assert.equal(await text(page, '#progress-line'), '步骤 6/7：发生错误');
  const runLog = fs.readFileSync(path.join(demo.appDir, 'install.log'), 'utf8');
  assert.match(runLog, /VBoxManage: error: The operation failed \(fault injected by vbox-sim\)/);
  await shot(page, 'message-error');
  await page.click('#message-ok');
  // The failed run left its installation record: from the next status poll on, the form
  // offers to uninstall.
  await page.clock.runFor(10000);
  await page.waitForFunction(() => !document.getElementById('form-uninstall-button').hidden);
  await checkLayout(page, 'info');
  await shot(page, 'form-with-record');

  // The next run resumes; closing on the progress screen asks first and cancelling keeps it.
  await recordProgress(page);
  await page.click('#start-button');
  assert.equal(await activeScreen(page), 'installing');
  await page.click('#screen-installing .js-close');
  await page.waitForSelector('#confirm-backdrop:not([hidden])');
  assert.equal(await text(page, '#confirm-message'), EXIT_MESSAGE);
  await page.click('#confirm-cancel');
  assert.equal(await page.isHidden('#confirm-backdrop'), true);
  assert.equal(await waitForMessage(page, '完成'), '安装流程执行完毕！');
  assert.ok(demo.alive());
  assert.equal((await stepLinesSeen(page)).lines.at(-1), INSTALL_LINES[6]);
  await page.click('#message-ok');
  assert.equal(await activeScreen(page), 'done');
  await waitForQrImage(page);

  // On the done screen close ends the program at once.
  await page.click('#screen-done .js-close');
  assert.deepEqual(await demo.exit(), { code: 0, signal: null });
  assert.equal(await page.isHidden('#confirm-backdrop'), true);
});
