'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('../../ui/logic.js');

test('scale is the smaller ratio cut to three decimals', () => {
  const cases = [
    { name: 'design size', w: 888, h: 654, want: 1 },
    { name: 'exact one and a half', w: 1332, h: 981, want: 1.5 },
    { name: 'height limits', w: 2000, h: 700, want: 1.07 },
    { name: 'width limits, cut not rounded', w: 887, h: 2000, want: 0.998 },
    { name: 'small window', w: 444, h: 327, want: 0.5 },
    { name: 'collapsed window keeps a visible canvas', w: 0, h: 0, want: 0.001 },
  ];
  for (const c of cases) assert.equal(L.computeScale(c.w, c.h), c.want, c.name);
});

test('step tag parsing', () => {
  const cases = [
    { line: '2025-01-02 15:04:05.123|info |[step:vmimage] downloading', want: 'vmimage' },
    { line: '[STEP:VMImage] mixed case', want: 'vmimage' },
    { line: 'x [step:a_b-9] y [step:prepare]', want: 'a_b-9' },
    { line: '[step:] empty', want: null },
    { line: '[step:vm image] blank inside', want: null },
    { line: '[step:vm.image]', want: null },
    { line: 'step:prepare without brackets', want: null },
    { line: '', want: null },
  ];
  for (const c of cases) assert.equal(L.parseStepTag(c.line), c.want, c.line);
});

// Feeds lines through applyLogLine and returns the progress line after each.
function run(task, lines) {
  let progress = { stepIndex: 0, stepLabel: '' };
  return lines.map((line) => {
    progress = L.applyLogLine(progress, task, line);
    return L.progressLine(task, progress.stepIndex, progress.stepLabel);
  });
}

test('log lines drive the step counter and label', () => {
  const cases = [
    {
      name: 'install steps in order',
      task: 'install',
      lines: ['[step:prepare] a', '[step:virtualbox] b', '[step:vmimage] c'],
      want: ['步骤 1/7：准备环境', '步骤 2/7：安装 VirtualBox', '步骤 3/7：下载虚拟机镜像'],
    },
    {
      name: 'a late line of an earlier step keeps the counter, shows its label',
      task: 'install',
      lines: ['[step:vmimport] a', '[step:prepare] late'],
      want: ['步骤 4/7：导入虚拟机', '步骤 4/7：准备环境'],
    },
    {
      name: 'uninstall labels and order',
      task: 'uninstall',
      lines: ['[step:startvm] stop', '[step:vmimport] delete'],
      want: ['步骤 1/2：停止虚拟机', '步骤 2/2：删除虚拟机'],
    },
    {
      name: 'uninstall borrows install labels for keys outside its order',
      task: 'uninstall',
      lines: ['[step:prepare] read config'],
      want: ['准备环境'],
    },
    {
      name: 'unknown tag shows its key and leaves the counter',
      task: 'install',
      lines: ['[step:network] n', '[step:other] x'],
      want: ['步骤 5/7：配置网络', '步骤 5/7：other'],
    },
    {
      name: 'error line until the next tagged line',
      task: 'install',
      lines: ['[step:vmimage] a', 'VBoxManage: ERROR: no such file', 'plain output', '[step:vmimport] b'],
      want: ['步骤 3/7：下载虚拟机镜像', '步骤 3/7：发生错误', '步骤 3/7：发生错误', '步骤 4/7：导入虚拟机'],
    },
    {
      name: 'Chinese error note before any step',
      task: 'install',
      lines: ['错误: prepare failed'],
      want: ['发生错误'],
    },
    {
      name: 'untagged lines leave the default text',
      task: 'install',
      lines: ['开始执行安装流水线...', ''],
      want: ['正在安装...', '正在安装...'],
    },
  ];
  for (const c of cases) assert.deepEqual(run(c.task, c.lines), c.want, c.name);
});

test('reset labels', () => {
  assert.equal(L.resetLabel('install'), '正在准备...');
  assert.equal(L.resetLabel('uninstall'), '正在卸载...');
  assert.equal(L.resetLabel('install', '正在安装...'), '正在安装...');
  assert.equal(L.progressLine('install', 0, ''), '正在安装...');
});

test('step base over the two orders', () => {
  const install = [1, 2, 3, 4, 5, 6, 7].map((i) => L.stepBase(i, 7));
  assert.deepEqual(install, [21, 33, 44, 56, 67, 79, 90]);
  assert.deepEqual([1, 2].map((i) => L.stepBase(i, 2)), [50, 90]);
  assert.equal(L.stepBase(0, 7), 0);
});

test('progress value', () => {
  const base = { stepIndex: 0, stepCount: 7, onProgressScreen: true };
  const cases = [
    { name: 'forced reset', args: { ...base, forced: 12, elapsedMs: 500000 }, want: 12 },
    { name: 'forced end', args: { ...base, forced: 100, elapsedMs: 0 }, want: 100 },
    { name: 'first step 30 s after reset: time wins', args: { ...base, elapsedMs: 30000, stepIndex: 1 }, want: 35 },
    { name: 'step wins early', args: { ...base, elapsedMs: 1000, stepIndex: 3 }, want: 44 },
    { name: 'one period short of a step', args: { ...base, elapsedMs: 1199 }, want: 10 },
    { name: 'reaches 95 at 102 s', args: { ...base, elapsedMs: 102000 }, want: 95 },
    { name: 'capped at 95', args: { ...base, elapsedMs: 3600000, stepIndex: 7 }, want: 95 },
    { name: 'off screen 98 reads 100', args: { ...base, forced: 98, onProgressScreen: false }, want: 100 },
    { name: 'on screen 98 stays', args: { ...base, forced: 98 }, want: 98 },
    { name: 'kept at least 8', args: { ...base, forced: 2 }, want: 8 },
    { name: 'kept at most 100', args: { ...base, forced: 150 }, want: 100 },
    { name: 'uninstall last step', args: { ...base, stepCount: 2, stepIndex: 2, elapsedMs: 0 }, want: 90 },
    // Step 3 owns 44..55: bytes move the bar inside that share only.
    { name: 'no bytes yet', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: 0 }, want: 44 },
    { name: 'half the bytes', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: 0.5 }, want: 49 },
    { name: 'all bytes stop short of step 4', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: 1 }, want: 55 },
    { name: 'a fraction past the end counts as whole', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: 7 }, want: 55 },
    { name: 'unknown fraction is the step base', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: null }, want: 44 },
    { name: 'last step moves towards 95', args: { ...base, elapsedMs: 0, stepIndex: 7, stepFraction: 1 }, want: 94 },
    { name: 'never below what is shown', args: { ...base, elapsedMs: 0, stepIndex: 3, stepFraction: 0.1, floor: 52 }, want: 52 },
    { name: 'the floor is capped too', args: { ...base, elapsedMs: 0, floor: 99 }, want: 95 },
    { name: 'a forced reset ignores the floor', args: { ...base, forced: 12, floor: 60 }, want: 12 },
  ];
  for (const c of cases) assert.equal(L.progressValue(c.args), c.want, c.name);
});

test('bytes, rates and time left in words', () => {
  const bytes = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1.0 MB'],
    [1.2 * 1024 ** 3, '1.2 GB'],
    [3.4 * 1024 ** 3, '3.4 GB'],
    [12.5 * 1024 ** 2, '12.5 MB'],
    [5 * 1024 ** 4, '5.0 TB'],
    [-5, '0 B'],
  ];
  for (const [n, want] of bytes) assert.equal(L.formatBytes(n), want, String(n));
  const times = [
    [0, '剩余不到 1 分钟'],
    [59, '剩余不到 1 分钟'],
    [60, '剩余约 1 分钟'],
    [61, '剩余约 2 分钟'],
    [170, '剩余约 3 分钟'],
    [3599, '剩余约 1 小时'],
    [3600, '剩余约 1 小时'],
    [3601, '剩余约 1 小时 1 分钟'],
    [2 * 3600 + 30 * 60, '剩余约 2 小时 30 分钟'],
  ];
  for (const [s, want] of times) assert.equal(L.formatTimeLeft(s), want, String(s));
});

test('progress events and the line they give', () => {
  const GB = 1024 ** 3;
  const MB = 1024 ** 2;
  const cases = [
    {
      name: 'everything known',
      data: JSON.stringify({ step: 'vmimage', bytesDone: 1.2 * GB, bytesTotal: 3.4 * GB, bytesPerSecond: 12.5 * MB, secondsLeft: 170 }),
      want: '已下载 1.2 GB / 3.4 GB · 12.5 MB/s · 剩余约 3 分钟',
    },
    {
      name: 'no total yet',
      data: { step: 'virtualbox', bytesDone: 5 * MB, bytesTotal: null, bytesPerSecond: MB, secondsLeft: null },
      want: '已下载 5.0 MB · 1.0 MB/s',
    },
    {
      name: 'no rate yet',
      data: { step: 'vmimage', bytesDone: 0, bytesTotal: GB, bytesPerSecond: 0, secondsLeft: null },
      want: '已下载 0 B / 1.0 GB',
    },
    {
      name: 'done past an undercounted total',
      data: { step: 'vmimage', bytesDone: 2 * MB, bytesTotal: MB, bytesPerSecond: MB, secondsLeft: 0 },
      want: '已下载 2.0 MB / 2.0 MB · 1.0 MB/s · 剩余不到 1 分钟',
    },
  ];
  for (const c of cases) assert.equal(L.byteProgressText(L.parseProgressEvent(c.data)), c.want, c.name);
  for (const bad of ['not json', null, 42, {}, { step: 'vmimage' }, { step: 'vmimage', bytesDone: -1 }]) {
    assert.equal(L.parseProgressEvent(bad), null, JSON.stringify(bad));
  }
  assert.equal(L.byteProgressText(null), '');
});

test('a byte report moves only its own step', () => {
  const report = { step: 'vmimage', bytesDone: 25, bytesTotal: 100, bytesPerSecond: 1, secondsLeft: 75 };
  assert.equal(L.stepFraction('install', 3, report), 0.25);
  assert.equal(L.stepFraction('install', 2, report), null);
  assert.equal(L.stepFraction('install', 3, { ...report, bytesTotal: null }), null);
  assert.equal(L.stepFraction('install', 3, { ...report, bytesDone: 300 }), 1);
  assert.equal(L.stepFraction('install', 3, null), null);
});

test('request from the form fields', () => {
  const cases = [
    {
      name: 'empty fields take the defaults, uid "0"',
      fields: { uid: '', appPath: '  ', vmDiskPath: '', vmDiskSizeGB: '', preFormatDataDisk: false },
      want: {
        uid: '0',
        appPath: 'C:\\ProgramData\\PeliraCloud',
        vmDiskPath: 'C:\\ProgramData\\PeliraCloud\\vmdata',
        vmDiskSizeGB: '120',
        preFormatDataDisk: false,
      },
    },
    {
      name: 'values trimmed, size sent as typed',
      fields: { uid: ' 42 ', appPath: ' D:\\p ', vmDiskPath: 'E:\\d ', vmDiskSizeGB: '200', preFormatDataDisk: true },
      want: { uid: '42', appPath: 'D:\\p', vmDiskPath: 'E:\\d', vmDiskSizeGB: '200', preFormatDataDisk: true },
    },
  ];
  for (const c of cases) assert.deepEqual(L.buildRequest(c.fields), c.want, c.name);
});

test('form values from saved parameters', () => {
  assert.deepEqual(
    L.formValuesFromSaved({ uid: '0', appPath: 'D:\\w', vmDiskPath: '', vmDiskSizeGB: '', preFormatDataDisk: true }),
    { uid: '', appPath: 'D:\\w', vmDiskPath: 'C:\\ProgramData\\PeliraCloud\\vmdata', vmDiskSizeGB: '120', preFormatDataDisk: true },
  );
  assert.deepEqual(L.formValuesFromSaved({ uid: '7', appPath: '/var/lib/pelira-cloud' }), {
    uid: '7',
    appPath: '/var/lib/pelira-cloud',
    vmDiskPath: 'C:\\ProgramData\\PeliraCloud\\vmdata',
    vmDiskSizeGB: '120',
    preFormatDataDisk: false,
  });
  assert.deepEqual(L.formValuesFromSaved(null), L.fallbackFormValues());
  // The uid round trip: a saved "0" shows nothing and goes back as "0".
  const values = L.formValuesFromSaved({ uid: '0' });
  assert.equal(L.buildRequest(values).uid, '0');
});

test('fallback values follow the defaults the shell gives', () => {
  const cases = [
    { name: 'posix host', given: { appPath: '/var/lib/pelira-cloud' }, app: '/var/lib/pelira-cloud', disk: '/var/lib/pelira-cloud/vmdata' },
    { name: 'windows host', given: { appPath: 'C:\\ProgramData\\PeliraCloud' }, app: 'C:\\ProgramData\\PeliraCloud', disk: 'C:\\ProgramData\\PeliraCloud\\vmdata' },
    { name: 'overridden directory', given: { appPath: '/srv/p/' }, app: '/srv/p/', disk: '/srv/p/vmdata' },
    { name: 'no word from a shell', given: undefined, app: 'C:\\ProgramData\\PeliraCloud', disk: 'C:\\ProgramData\\PeliraCloud\\vmdata' },
    { name: 'empty path', given: { appPath: '' }, app: 'C:\\ProgramData\\PeliraCloud', disk: 'C:\\ProgramData\\PeliraCloud\\vmdata' },
  ];
  for (const c of cases) {
    const host = L.forHost(c.given);
    const empty = { uid: '', appPath: '', vmDiskPath: '', vmDiskSizeGB: '', preFormatDataDisk: false };
    assert.deepEqual([host.DEFAULT_APP_PATH, host.DEFAULT_DISK_PATH], [c.app, c.disk], c.name);
    assert.deepEqual([host.fallbackFormValues().appPath, host.fallbackFormValues().vmDiskPath], [c.app, c.disk], c.name);
    const request = host.buildRequest(empty);
    assert.deepEqual([request.appPath, request.vmDiskPath], [c.app, c.disk], c.name);
    assert.equal(host.installConfigDir(' '), c.app, c.name);
    assert.equal(host.summary(empty).appPath, c.app, c.name);
    assert.equal(host.formValuesFromSaved({ uid: '1' }).vmDiskPath, c.disk, c.name);
  }
  // A posix host never sends a Windows path.
  const posix = L.forHost({ appPath: '/var/lib/pelira-cloud' });
  assert.doesNotMatch(JSON.stringify(posix.buildRequest({})), /ProgramData|\\/);
});

test('storage directory under a chosen working directory', () => {
  const cases = [
    ['D:\\Pelira', 'D:\\Pelira\\vmdata'],
    ['D:\\', 'D:\\vmdata'],
    ['/srv/pelira', '/srv/pelira/vmdata'],
    ['/srv/pelira/', '/srv/pelira/vmdata'],
  ];
  for (const [folder, want] of cases) assert.equal(L.vmdataUnder(folder), want, folder);
});

test('screen chosen by a status refresh', () => {
  const done = { initDone: 'true' };
  const notDone = { initDone: 'false' };
  const cases = [
    { name: 'initialised', args: [done, false, 'info'], want: 'done' },
    { name: 'not initialised', args: [notDone, false, 'done'], want: 'info' },
    { name: 'run in flight', args: [done, true, 'info'], want: null },
    { name: 'progress screen shown', args: [notDone, false, 'installing'], want: null },
  ];
  for (const c of cases) assert.equal(L.screenForStatus(...c.args), c.want, c.name);
});

test('QR plan asks the service once per node id', () => {
  const cases = [
    { name: 'no node id', status: { nodeId: '' }, cache: {}, inFlight: '', want: ['未获取到节点 ID', 'hide'] },
    { name: 'new node', status: { nodeId: 'ab12' }, cache: {}, inFlight: '', want: ['ab12', 'fetch'] },
    { name: 'cached', status: { nodeId: 'ab12' }, cache: { nodeId: 'ab12', dataUrl: 'data:x' }, inFlight: '', want: ['ab12', 'show-cached'] },
    { name: 'request out', status: { nodeId: 'ab12' }, cache: {}, inFlight: 'ab12', want: ['ab12', 'wait'] },
    { name: 'node changed', status: { nodeId: 'cd34' }, cache: { nodeId: 'ab12', dataUrl: 'data:x' }, inFlight: '', want: ['cd34', 'fetch'] },
  ];
  for (const c of cases) {
    const plan = L.qrPlan(c.status, c.cache, c.inFlight);
    assert.deepEqual([plan.caption, plan.action], c.want, c.name);
  }
});

test('summary, chooser titles and dialogs', () => {
  assert.deepEqual(L.summary({ appPath: '', vmDiskPath: ' E:\\d ', vmDiskSizeGB: '' }), {
    appPath: 'C:\\ProgramData\\PeliraCloud',
    vmDiskPath: 'E:\\d',
    vmDiskSize: '120GB',
  });
  assert.equal(L.chooserTitle('应用工作目录'), '选择 应用工作目录');
  assert.deepEqual(L.confirmDialog('uninstall'), { message: '卸载后需要重新安装，请谨慎操作！', confirmText: '确定卸载' });
  assert.equal(L.confirmDialog('exit').confirmText, '确定');
  assert.equal(L.confirmDialog('other'), null);
  assert.equal(L.wantsInPageDialog({ showInPage: true, title: 't' }), true);
  assert.equal(L.wantsInPageDialog(null), false);
  assert.equal(L.wantsInPageDialog('showInPage'), false);
  assert.equal(L.errorText(new Error('boom')), 'boom');
  assert.equal(L.errorText('plain'), 'plain');
});

test('a failed run\'s message: advice first, the error unchanged after it', () => {
  const error = 'download manifest: Get "http://127.0.0.1:1/zrvm1.ova.md5": Failed to connect';
  const advice = { code: 'image-host-unreachable', headline: '无法连接镜像服务器', advice: '请检查网络连接或代理设置后重试。' };
  assert.deepEqual(L.failureMessage(advice, error), {
    text: '无法连接镜像服务器\n请检查网络连接或代理设置后重试。\n\n详细信息：\n' + error,
    headline: '无法连接镜像服务器',
    advice: '请检查网络连接或代理设置后重试。',
    details: error,
  });
  // No usable advice: the error alone, as before.
  for (const missing of [null, undefined, 'text', {}, { headline: 'x' }, { headline: '', advice: 'y' }]) {
    assert.deepEqual(L.failureMessage(missing, error), { text: error, headline: '', advice: '', details: '' });
  }
});

test('pre-flight findings: errors first, unusable ones dropped, blocked by any error', () => {
  const warn = { level: 'warning', code: 'w', message: '注意' };
  const err = { level: 'error', code: 'e', message: '错误' };
  const cases = [
    { name: 'none', findings: [], want: { findings: [], blocked: false } },
    { name: 'a warning alone does not block', findings: [warn], want: { findings: [warn], blocked: false } },
    { name: 'errors before warnings', findings: [warn, err], want: { findings: [err, warn], blocked: true } },
    {
      name: 'unknown levels, empty messages and junk are dropped',
      findings: [{ level: 'info', code: 'i', message: 'x' }, { level: 'error', code: 'e', message: '' }, null, 'text', warn],
      want: { findings: [warn], blocked: false },
    },
    { name: 'not a list', findings: null, want: { findings: [], blocked: false } },
  ];
  for (const c of cases) assert.deepEqual(L.preflightView(c.findings), c.want, c.name);
});

test('the done screen line about the start at boot', () => {
  const cases = [
    { answer: 'on', want: { text: '开机自动启动：已开启', warning: false } },
    { answer: 'off', want: { text: '开机自动启动：未开启', warning: true } },
    {
      answer: 'error: systemctl enable pelira-zrvm1.service: exit status 1',
      want: { text: '开机自动启动未能开启：systemctl enable pelira-zrvm1.service: exit status 1', warning: true },
    },
    { answer: 'error:', want: { text: '开机自动启动未能开启：原因未知', warning: true } },
    { answer: '', want: null },
    { answer: null, want: null },
  ];
  for (const c of cases) assert.deepEqual(L.autostartLine(c.answer), c.want, JSON.stringify(c.answer));
});
