'use strict';
// The real page and bridge in the system Chromium, against the fake browser shell.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startFakeService } = require('./fake-service');
const { skipReason: skip, launchBrowser, until, text, activeScreen, checkLayout } = require('./browser-support');

const SAVED = {
  uid: '0',
  appPath: 'D:\\Pelira',
  vmDiskPath: 'D:\\Pelira\\vmdata',
  vmDiskSizeGB: '200',
  preFormatDataDisk: true,
};

function status(initDone, nodeId = '') {
  return { vm: initDone ? 'running' : 'stopped', nic: '-', nodeId, initDone: initDone ? 'true' : 'false', lastUpdate: '' };
}

// A promise with its resolve/reject exposed, for runs the test finishes by hand.
function gate() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let browser;

test.before(async () => {
  if (skip) return;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// Opens the page on a fresh fake service; the page's clock is installed so that the
// status polling and the progress time base move only when the test says so.
async function openPage(t, handlers, { viewport = { width: 888, height: 654 }, url, hostDefaults } = {}) {
  const fake = await startFakeService(handlers, hostDefaults ? { hostDefaults } : {});
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push(msg.text()));
  await page.clock.install({ time: new Date('2025-01-02T08:00:00Z') });
  t.after(async () => {
    await context.close();
    await fake.close();
  });
  await page.goto(url ? url(fake) : fake.url);
  await until(() => fake.callsOf('GetStatus').length > 0 || url, 'the first status refresh');
  return { fake, page, consoleLines };
}

test('install run: form values, request, progress, done screen and QR code', { skip }, async (t) => {
  const run = gate();
  let installed = false;
  const { fake, page, consoleLines } = await openPage(t, {
    GetSavedParams: () => SAVED,
    RunPipeline: () => run.promise,
    GetStatus: () => status(installed, installed ? 'ab12' : ''),
    GetQRCode: () => 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEANl9ngAAAAABJRU5ErkJggg==',
  });

  assert.equal(await page.inputValue('#uid'), '');
  assert.equal(await page.inputValue('#app-path'), 'D:\\Pelira');
  assert.equal(await page.getAttribute('#app-path', 'title'), 'D:\\Pelira');
  assert.equal(await page.inputValue('#disk-size'), '200');
  assert.equal(await page.isChecked('#pre-format'), true);
  assert.equal(await page.isVisible('#form-uninstall-button'), false);
  await until(() => fake.callsOf('HasInstallConfig').length > 0, 'HasInstallConfig');
  assert.deepEqual(fake.callsOf('HasInstallConfig').at(-1).args, ['D:\\Pelira']);

  await fake.waitForEventClient();
  await page.click('#start-button');
  assert.equal(await activeScreen(page), 'installing');
  assert.equal(await text(page, '#progress-line'), '正在安装...');
  assert.equal(await text(page, '#progress-percent'), '12%');
  await until(() => fake.callsOf('RunPipeline').length === 1, 'RunPipeline');
  assert.deepEqual(fake.callsOf('RunPipeline')[0].args, [
    { uid: '0', appPath: 'D:\\Pelira', vmDiskPath: 'D:\\Pelira\\vmdata', vmDiskSizeGB: '200', preFormatDataDisk: true },
  ]);

  fake.emit('pipeline-log-reset', null);
  await page.waitForFunction(() => document.getElementById('progress-line').textContent === '正在准备...');
  for (const key of ['prepare', 'virtualbox', 'vmimage']) {
    fake.emit('pipeline-log', `2025-01-02 08:00:01.000|info |[step:${key}] working`);
  }
  await page.waitForFunction(() => document.getElementById('progress-line').textContent === '步骤 3/7：下载虚拟机镜像');
  assert.equal(await text(page, '#progress-percent'), '44%');
  assert.equal(await page.getAttribute('#progress-fill', 'style'), 'width: 44%;');

  // A second start while the run is in flight, and a status that already reports the
  // node as done, change nothing.
  await page.evaluate(() => document.getElementById('start-button').click());
  installed = true;
  const polls = fake.callsOf('GetStatus').length;
  await page.clock.runFor(10000);
  await until(() => fake.callsOf('GetStatus').length > polls, 'a status poll during the run');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await activeScreen(page), 'installing');
  assert.equal(fake.callsOf('RunPipeline').length, 1);

  run.resolve(null);
  await page.waitForSelector('#screen-done.active');
  assert.equal(await text(page, '#progress-percent'), '100%');
  // The run's last lines may trail its answer on the event stream: they move nothing back.
  const lineAtEnd = await text(page, '#progress-line');
  const trailing = '2025-01-02 08:00:09.000|info |[step:network] network step finished';
  fake.emit('pipeline-log', trailing);
  await until(() => consoleLines.includes(trailing), 'the trailing line in the console');
  assert.equal(await text(page, '#progress-percent'), '100%');
  assert.equal(await text(page, '#progress-line'), lineAtEnd);
  await page.waitForSelector('#message-backdrop:not([hidden])');
  assert.equal(await text(page, '#message-title'), '完成');
  assert.equal(await text(page, '#message-text'), '安装流程执行完毕！');
  await until(() => fake.callsOf('Notify').length > 0, 'Notify');
  assert.deepEqual(fake.callsOf('Notify').at(-1).args, ['完成', '安装流程执行完毕！']);
  await page.click('#message-ok');
  await page.waitForSelector('#qr-image.loaded');
  assert.equal(await text(page, '#qr-node-id'), 'ab12');
  assert.equal(await text(page, '#summary-disk-size'), '200GB');

  await page.clock.runFor(20000);
  await until(() => fake.callsOf('GetStatus').length >= polls + 3, 'two more polls');
  assert.equal(fake.callsOf('GetQRCode').length, 1, 'QR code asked once per node id');
});

test('a failed run shows the error, returns to the form and releases the lock', { skip }, async (t) => {
  const { fake, page } = await openPage(t, {
    RunPipeline: () => {
      throw new Error('create app path failed: mkdir D:\\Pelira: access denied');
    },
  });
  await page.click('#start-button');
  await page.waitForSelector('#message-backdrop:not([hidden])');
  assert.equal(await text(page, '#message-title'), '错误');
  assert.equal(await text(page, '#message-text'), 'create app path failed: mkdir D:\\Pelira: access denied');
  assert.equal(await activeScreen(page), 'info');
  assert.equal(await text(page, '#progress-line'), '发生错误');
  await page.click('#message-ok');
  await page.click('#start-button');
  await until(() => fake.callsOf('RunPipeline').length === 2, 'a second run after the failure');
});

test('the first progress line 30 s after the reset shows the time base', { skip }, async (t) => {
  const { fake, page } = await openPage(t, { RunPipeline: () => new Promise(() => {}) });
  await fake.waitForEventClient();
  await page.click('#start-button');
  fake.emit('pipeline-log-reset', null);
  await page.waitForFunction(() => document.getElementById('progress-line').textContent === '正在准备...');
  await page.clock.runFor(30000);
  fake.emit('pipeline-log', '[step:prepare] start');
  await page.waitForFunction(() => document.getElementById('progress-percent').textContent === '35%');
  fake.emit('pipeline-log', 'VBoxManage: ERROR: something broke');
  await page.waitForFunction(() => document.getElementById('progress-line').textContent === '步骤 1/7：发生错误');
});

test('the done screen warns, with the reason, when the start at boot could not be set up', { skip }, async (t) => {
  const why = 'systemctl enable pelira-zrvm1.service: exit status 1 (Access denied)';
  const { page } = await openPage(t, {
    HasInstallConfig: () => true,
    GetStatus: () => status(true, 'node-1'),
    GetAutostart: () => 'error: ' + why,
    GetQRCode: () => '',
  });
  await page.waitForSelector('#screen-done.active');
  await page.waitForFunction(() => !document.getElementById('done-autostart').hidden);
  assert.equal(await text(page, '#done-autostart'), '开机自动启动未能开启：' + why);
  assert.equal(await page.getAttribute('#done-autostart', 'title'), '开机自动启动未能开启：' + why);
  assert.equal(await page.getAttribute('#done-autostart', 'class'), 'abs warning');
});

test('the done screen repeats an installer\'s advice to restart, and only then', { skip }, async (t) => {
  const why = 'the VirtualBox installer asks for a restart of the computer';
  let advice = why;
  const { page } = await openPage(t, {
    HasInstallConfig: () => true,
    GetStatus: () => status(true, 'node-1'),
    GetRestartAdvice: () => advice,
    GetQRCode: () => '',
  });
  await page.waitForSelector('#screen-done.active');
  await page.waitForFunction(() => !document.getElementById('done-restart').hidden);
  assert.equal(await text(page, '#done-restart'), '安装程序建议重新启动电脑');
  assert.equal(await page.getAttribute('#done-restart', 'title'), why);
  // After the restart the next status poll hides it.
  advice = '';
  await page.clock.runFor(10000);
  await page.waitForFunction(() => document.getElementById('done-restart').hidden);
});

test('done at start: uninstall after confirmation, close without asking', { skip }, async (t) => {
  const run = gate();
  let installed = true;
  const { fake, page } = await openPage(t, {
    HasInstallConfig: () => true,
    GetStatus: () => status(installed, 'node-1'),
    GetQRCode: () => '',
    RunUninstall: () => run.promise,
  });
  await page.waitForSelector('#screen-done.active');
  assert.equal(await text(page, '#qr-node-id'), 'node-1');
  assert.equal(await page.isVisible('#qr-image'), false, 'an empty QR answer leaves the placeholder');

  await page.click('#done-uninstall-button');
  assert.equal(await text(page, '#confirm-message'), '卸载后需要重新安装，请谨慎操作！');
  assert.equal(await text(page, '#confirm-ok'), '确定卸载');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#confirm-backdrop'), false);
  assert.equal(fake.callsOf('RunUninstall').length, 0);

  await fake.waitForEventClient();
  await page.click('#done-uninstall-button');
  await page.click('#confirm-ok');
  await until(() => fake.callsOf('RunUninstall').length === 1, 'RunUninstall');
  assert.equal(await activeScreen(page), 'installing');
  assert.equal(await text(page, '#progress-line'), '正在卸载...');
  fake.emit('pipeline-log-reset', null);
  fake.emit('pipeline-log', '[step:vmimport] deleting zrvm1');
  await page.waitForFunction(() => document.getElementById('progress-line').textContent === '步骤 2/2：删除虚拟机');
  assert.equal(await text(page, '#progress-percent'), '90%');

  // Closing during the run asks first; cancelling keeps the app.
  await page.click('#screen-installing .js-close');
  assert.equal(await text(page, '#confirm-message'), '安装尚未完成，再次打开需要重新初始化，您确定要退出安装吗？');
  assert.equal(await text(page, '#confirm-ok'), '确定');
  await page.click('#confirm-cancel');
  assert.equal(fake.callsOf('CloseApp').length, 0);

  installed = false;
  run.resolve(null);
  await page.waitForSelector('#message-backdrop:not([hidden])');
  assert.equal(await text(page, '#message-text'), '卸载流程执行完毕！');
  assert.equal(await activeScreen(page), 'info');
  await page.click('#message-ok');

  installed = true;
  await page.clock.runFor(10000);
  await page.waitForSelector('#screen-done.active');
  await page.click('#screen-done .js-close');
  await until(() => fake.callsOf('CloseApp').length === 1, 'CloseApp');
  assert.equal(await page.isVisible('#confirm-backdrop'), false);
});

// In a browser's window the page cannot minimise it, and once the program has ended the
// page closes its window instead of staying with nothing behind it.
test('confirmed exit from the form closes the app and then the page\'s window', { skip }, async (t) => {
  const { fake, page: opener } = await openPage(t, {});
  // A window the page may close, as the app window the program opens directly at the page
  // (a page navigated to in a tab may not close it).
  const [page] = await Promise.all([opener.waitForEvent('popup'), opener.evaluate((u) => window.open(u), fake.url)]);
  await page.waitForSelector('#screen-info.active');
  assert.equal(await page.locator('#screen-info .js-minimise').evaluate((b) => getComputedStyle(b).visibility), 'hidden');
  await page.click('#screen-info .js-close');
  await page.click('#confirm-close');
  assert.equal(fake.callsOf('CloseApp').length, 0);
  const closed = page.waitForEvent('close');
  await page.click('#screen-info .js-close');
  await page.click('#confirm-ok');
  await until(() => fake.callsOf('CloseApp').length === 1, 'CloseApp');
  await closed;
});

test('directory choosers: native answer, failure, in-page prompt', { skip }, async (t) => {
  const answers = [];
  const { fake, page, consoleLines } = await openPage(t, {
    SelectDirectory: () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    },
    HasInstallConfig: (dir) => dir === 'E:\\Work',
  });
  await page.evaluate(() => {
    const field = document.getElementById('disk-path');
    field.value = '';
  });

  answers.push('E:\\Work');
  await page.click('#app-path-box img');
  await page.waitForFunction(() => document.getElementById('app-path').value === 'E:\\Work');
  assert.deepEqual(fake.callsOf('SelectDirectory')[0].args, ['选择 应用工作目录']);
  assert.equal(await page.inputValue('#disk-path'), 'E:\\Work\\vmdata', 'empty storage field follows');
  await page.waitForSelector('#form-uninstall-button:not([hidden])');
  assert.equal(await text(page, '#summary-app-path'), 'E:\\Work');

  answers.push('');
  await page.click('#disk-path-box');
  await until(() => fake.callsOf('SelectDirectory').length === 2, 'second chooser');
  assert.deepEqual(fake.callsOf('SelectDirectory')[1].args, ['选择 文件存储目录']);
  assert.equal(await page.inputValue('#disk-path'), 'E:\\Work\\vmdata', 'cancel changes nothing');

  answers.push(new Error('context not ready'));
  await page.click('#disk-path-box');
  await until(() => consoleLines.includes('目录选择失败: context not ready'), 'the failure note');

  answers.push({ showInPage: true, title: '选择 文件存储目录' });
  await page.click('#disk-path-box');
  await page.waitForSelector('#prompt-backdrop:not([hidden])');
  assert.equal(await text(page, '#prompt-title'), '选择 文件存储目录');
  await page.fill('#prompt-input', '  F:\\Data  ');
  await page.press('#prompt-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('disk-path').value === 'F:\\Data');
  assert.equal(await page.getAttribute('#disk-path', 'title'), 'F:\\Data');
});

test('storage tooltip opens, stays on its own clicks and closes', { skip }, async (t) => {
  const { page } = await openPage(t, {});
  const tip = '#storage-tooltip';
  await page.click('#storage-help');
  assert.equal(await page.isVisible(tip), true);
  assert.equal(await text(page, tip), '文件存储地址，请选择足够存储的目录进行存储，内存不足可能会导致跑量降低。');
  await page.click(tip);
  assert.equal(await page.isVisible(tip), true);
  await page.mouse.click(600, 600);
  assert.equal(await page.isVisible(tip), false);
  await page.click('#storage-help');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible(tip), false);
  await page.click('#storage-help');
  await page.click('#storage-help');
  assert.equal(await page.isVisible(tip), false, 'the button toggles');
});

test('canvas is zoomed by the cut scale and centred', { skip }, async (t) => {
  const cases = [
    { viewport: { width: 1332, height: 981 }, want: { x: 0, y: 0, width: 1332, height: 981 } },
    { viewport: { width: 1000, height: 654 }, want: { x: 56, y: 0, width: 888, height: 654 } },
  ];
  for (const c of cases) {
    const { page } = await openPage(t, {}, { viewport: c.viewport });
    const box = await page.locator('#canvas').boundingBox();
    for (const key of Object.keys(c.want)) assert.ok(Math.abs(box[key] - c.want[key]) < 1, `${key} ${JSON.stringify(box)}`);
  }
});

test('a wrong token leaves the page on the fallback values of its host', { skip }, async (t) => {
  const cases = [
    { host: { appPath: '/var/lib/pelira-cloud' }, app: '/var/lib/pelira-cloud', disk: '/var/lib/pelira-cloud/vmdata' },
    { host: { appPath: 'C:\\ProgramData\\PeliraCloud' }, app: 'C:\\ProgramData\\PeliraCloud', disk: 'C:\\ProgramData\\PeliraCloud\\vmdata' },
  ];
  for (const c of cases) {
    const { fake, page } = await openPage(t, {}, { url: (f) => f.origin + '/?token=wrong', hostDefaults: c.host });
    await page.waitForFunction(() => document.getElementById('app-path').value !== '');
    assert.equal(await page.inputValue('#app-path'), c.app);
    assert.equal(await page.inputValue('#disk-path'), c.disk);
    assert.equal(await page.getAttribute('#app-path', 'placeholder'), c.app);
    assert.equal(fake.calls.length, 0, 'nothing got past the token check');
  }
});

// The window shell: the page posts {id, method, args} to the "pelira" message handler and
// the shell answers through window.__pelira.
test('window shell protocol: calls, answers, events and drag', { skip }, async (t) => {
  const fake = await startFakeService({});
  const context = await browser.newContext({ viewport: { width: 888, height: 654 } });
  t.after(async () => {
    await context.close();
    await fake.close();
  });
  const page = await context.newPage();
  const posted = [];
  const answers = {
    GetSavedParams: () => [true, SAVED],
    HasInstallConfig: () => [true, false],
    GetStatus: () => [true, status(false)],
    Notify: () => [true, null],
    GetErrorAdvice: () => [true, { code: 'not-administrator', headline: '需要管理员权限', advice: '请以管理员身份运行。' }],
  };
  await page.exposeFunction('__shellReceive', (raw) => {
    const message = JSON.parse(raw);
    posted.push(message);
    const answer = answers[message.method];
    return answer ? { id: message.id, answer: answer(...message.args) } : null;
  });
  await page.addInitScript(() => {
    window.webkit = {
      messageHandlers: {
        pelira: {
          postMessage(raw) {
            if (typeof raw !== 'string') throw new Error('message must be a JSON string');
            window.__shellReceive(raw).then((reply) => {
              if (reply) window.__pelira.resolve(reply.id, reply.answer[0], reply.answer[1]);
            });
          },
        },
      },
    };
  });
  await page.goto(fake.url);
  await page.waitForFunction(() => document.getElementById('app-path').value === 'D:\\Pelira');
  assert.equal(fake.calls.length, 0, 'no HTTP calls in the window shell');
  const first = posted.find((m) => m.method === 'GetSavedParams');
  assert.deepEqual(first.args, []);
  assert.equal(typeof first.id, 'number');

  // Drag on a plain part of the canvas, not on a control.
  await page.mouse.move(450, 620);
  await page.mouse.down();
  await page.mouse.up();
  // Posted messages reach the test through an asynchronous binding: wait for arrival.
  await until(() => posted.some((m) => m.method === '__drag'), 'the drag message');
  assert.equal(posted.filter((m) => m.method === '__drag').length, 1);
  assert.deepEqual(posted.find((m) => m.method === '__drag').args, []);
  await page.click('.js-minimise >> nth=0');
  await until(() => posted.some((m) => m.method === '__minimise'), 'the minimise message');
  assert.equal(posted.filter((m) => m.method === '__minimise').length, 1);

  await page.click('#start-button');
  await until(() => posted.some((m) => m.method === 'RunPipeline'), 'RunPipeline');
  // Messages arrive in the order posted: a drag from the button would be here by now.
  assert.equal(posted.filter((m) => m.method === '__drag').length, 1, 'no drag from a button');
  const runCall = posted.find((m) => m.method === 'RunPipeline');
  assert.equal(runCall.args[0].appPath, 'D:\\Pelira');
  await page.evaluate(() => window.__pelira.emit('pipeline-log-reset', null));
  assert.equal(await text(page, '#progress-line'), '正在准备...');
  await page.evaluate(() => window.__pelira.emit('pipeline-log', '[step:virtualbox] found'));
  assert.equal(await text(page, '#progress-line'), '步骤 2/7：安装 VirtualBox');
  await page.evaluate((id) => window.__pelira.resolve(id, false, 'prepare: no admin rights'), runCall.id);
  await until(() => posted.some((m) => m.method === 'Notify'), 'Notify after the failed run');
  // A native box gets one text: what to do, then the error unchanged.
  assert.deepEqual(posted.find((m) => m.method === 'GetErrorAdvice').args, ['prepare: no admin rights']);
  assert.deepEqual(posted.find((m) => m.method === 'Notify').args, [
    '错误',
    '需要管理员权限\n请以管理员身份运行。\n\n详细信息：\nprepare: no admin rights',
  ]);
  assert.equal(await page.isVisible('#message-backdrop'), false, 'a native box was shown');
  assert.equal(await activeScreen(page), 'info');
  // Answers to unknown ids are dropped quietly.
  await page.evaluate(() => window.__pelira.resolve(99999, true, null));
});

test('screens are laid out on the design canvas', { skip }, async (t) => {
  const run = gate();
  let installed = false;
  const { page } = await openPage(t, {
    HasInstallConfig: () => true,
    RunPipeline: () => run.promise,
    GetStatus: () => status(installed, 'n1'),
  });
  await page.waitForSelector('#form-uninstall-button:not([hidden])');
  await checkLayout(page, 'info');
  const percent = await page.evaluate(() => {
    const r = document.getElementById('progress-percent').getBoundingClientRect();
    return r.right - document.getElementById('canvas').getBoundingClientRect().left;
  });
  assert.ok(Math.abs(percent - 839) < 0.5, 'percentage right-aligned 49 px from the edge');
  await page.click('#start-button');
  await checkLayout(page, 'installing');
  installed = true;
  run.resolve(null);
  await page.waitForSelector('#screen-done.active');
  await checkLayout(page, 'done');
  await page.click('#message-ok');
  await page.click('#done-uninstall-button');
  const dialog = await page.locator('#confirm-dialog').boundingBox();
  assert.deepEqual([dialog.width, dialog.height], [368, 184]);
});

test('pre-flight: findings show under the form, an error keeps start disabled until it is gone, even without a field change', { skip }, async (t) => {
  const tooOld = { level: 'error', code: 'virtualbox-too-old', message: '已安装的 VirtualBox 6.1.50 版本过旧，需要 7.0.10 或更高版本，请先升级或卸载 VirtualBox' };
  const held = { level: 'warning', code: 'virtualization-held', message: '硬件虚拟化被其他虚拟化软件（如 Hyper-V）占用' };
  const space = { level: 'error', code: 'disk-space', message: '存储目录所在磁盘空间不足' };
  let answer = [held, tooOld];
  const { fake, page } = await openPage(t, { GetSavedParams: () => SAVED, Preflight: () => answer });
  // From here on the page's timers fire only when the test moves its clock.
  await page.clock.pauseAt(new Date('2025-01-02T08:00:00.100Z').getTime() + 60 * 60 * 1000);

  // Asked once the form is shown, after the pause that gathers field changes.
  await page.clock.runFor(500);
  await until(() => fake.callsOf('Preflight').length > 0, 'the first pre-flight');
  assert.deepEqual(fake.callsOf('Preflight').at(-1).args, [
    { uid: '0', appPath: 'D:\\Pelira', vmDiskPath: 'D:\\Pelira\\vmdata', vmDiskSizeGB: '200', preFormatDataDisk: true },
  ]);
  await page.waitForSelector('#preflight-findings li');
  // Errors first, each with its level.
  assert.deepEqual(
    await page.$$eval('#preflight-findings li', (items) => items.map((li) => [li.className, li.textContent])),
    [['error', tooOld.message], ['warning', held.message]],
  );
  assert.equal(await page.isDisabled('#start-button'), true);
  await page.click('#start-button', { force: true });
  assert.equal(fake.callsOf('RunPipeline').length, 0);
  assert.equal(await activeScreen(page), 'info');

  // Typing several digits asks once, with the last value; another error keeps start off.
  answer = [space];
  const before = fake.callsOf('Preflight').length;
  await page.fill('#disk-size', '9');
  await page.fill('#disk-size', '90');
  await page.fill('#disk-size', '900000');
  await page.clock.runFor(500);
  await until(() => fake.callsOf('Preflight').length > before, 'the pre-flight after typing');
  await page.waitForFunction((m) => document.getElementById('preflight-findings').textContent === m, space.message);
  assert.equal(fake.callsOf('Preflight').length, before + 1);
  assert.equal(fake.callsOf('Preflight').at(-1).args[0].vmDiskSizeGB, '900000');
  assert.equal(await page.isDisabled('#start-button'), true);

  // The error goes away outside the page (space freed, a host back): the form asks again
  // by itself while an error stands, and start is allowed again and runs.
  answer = [held];
  const waiting = fake.callsOf('Preflight').length;
  await page.clock.runFor(await page.evaluate(() => window.PeliraLogic.PREFLIGHT_RECHECK_MS));
  await until(() => fake.callsOf('Preflight').length > waiting, 'the pre-flight asked again');
  await page.waitForFunction(() => !document.getElementById('start-button').disabled);
  assert.equal(await page.inputValue('#disk-size'), '900000', 'no field was changed');
  assert.equal(await text(page, '#preflight-findings'), held.message);
  await page.click('#start-button');
  await until(() => fake.callsOf('RunPipeline').length === 1, 'the run');
});
