'use strict';
// The program's commands as a fleet tool runs them: the real binary against the demo's
// stand-in and image server, read back from its exit codes, standard output and files.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cleanEnvironment } = require('../e2e/demo-support');

const BINARY_DIR = process.env.PELIRA_BINARY_DIR || path.resolve(__dirname, '../../build');
const PROGRAM = path.join(BINARY_DIR, 'src', 'pelira-console');
const VBOX_SIM = path.join(BINARY_DIR, 'tools', 'vbox-sim', 'vbox-sim');
const RUN_TIMEOUT_MS = 120000;

function demoWorld(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelira-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const env = { ...cleanEnvironment(), PELIRA_DEMO_DIR: path.join(dir, 'demo') };
  const run = (...args) => {
    const result = spawnSync(PROGRAM, args, { env, cwd: dir, encoding: 'utf8', timeout: RUN_TIMEOUT_MS });
    assert.equal(result.error, undefined, String(result.error));
    return { code: result.status, out: result.stdout, err: result.stderr };
  };
  const sim = (...args) =>
    execFileSync(VBOX_SIM, args, { env: { ...env, VBOXSIM_HOME: path.join(dir, 'demo', 'vbox-sim') }, encoding: 'utf8' });
  return { dir, env, run, sim, app: path.join(dir, 'app'), disk: path.join(dir, 'vmdata') };
}

// Every line of standard output is one JSON object; returns them.
function jsonLines(out) {
  const lines = out.split('\n').filter((l) => l !== '');
  return lines.map((line) => {
    const object = JSON.parse(line);
    assert.equal(typeof object, 'object', line);
    return object;
  });
}

test('usage errors exit 2 with the problem and the usage on standard error', () => {
  const cases = [
    [['install'], 'install needs --app-path'],
    [['install', '--app-path', '/x', '--disk-path', '/y', '--disk-size', 'big'], '--disk-size must be a whole number of GB: big'],
    [['uninstall', '--json'], 'uninstall needs --app-path'],
    [['status', '--bogus'], 'unknown option --bogus'],
    [['diagnostics'], 'diagnostics needs --output'],
  ];
  for (const [args, problem] of cases) {
    const result = spawnSync(PROGRAM, args, { env: cleanEnvironment(), encoding: 'utf8' });
    assert.equal(result.status, 2, args.join(' '));
    assert.equal(result.stdout, '');
    assert.ok(result.stderr.startsWith(`Error: ${problem}\nUsage:\n`), result.stderr);
  }
});

test('install, status, uninstall, a failed install and the diagnostics bundle', { timeout: 5 * RUN_TIMEOUT_MS }, (t) => {
  const world = demoWorld(t);
  const form = ['--app-path', world.app, '--disk-path', world.disk, '--disk-size', '20', '--demo'];

  const installed = world.run('install', '--json', ...form);
  assert.equal(installed.code, 0, installed.err);
  const stream = jsonLines(installed.out);
  const steps = stream.filter((o) => o.type === 'step');
  assert.deepEqual(steps.map((s) => s.step), ['prepare', 'virtualbox', 'vmimage', 'vmimport', 'network', 'startvm', 'initvm']);
  assert.deepEqual(steps.map((s) => s.index), [1, 2, 3, 4, 5, 6, 7]);
  assert.ok(steps.every((s) => s.total === 7 && typeof s.label === 'string' && s.label !== ''));
  const logs = stream.filter((o) => o.type === 'log');
  assert.ok(logs.length > 10);
  assert.ok(logs.every((o) => typeof o.message === 'string' && typeof o.level === 'string'));
  const last = stream.at(-1);
  const nodeId = fs.readFileSync(path.join(world.app, 'initvm', 'node_id'), 'utf8').trim();
  assert.deepEqual(last, { ok: true, nodeId, bindUrl: `https://www.pelira.cloud/bind?device_id=${nodeId}` });
  assert.ok(stream.slice(0, -1).every((o) => !('ok' in o)), 'the result comes last, once');

  const status = world.run('status', '--json', '--app-path', world.app, '--demo');
  assert.equal(status.code, 0, status.err);
  const statusObjects = jsonLines(status.out);
  assert.equal(statusObjects.length, 1);
  assert.equal(statusObjects[0].vm, 'running');
  assert.equal(statusObjects[0].initDone, 'true');
  assert.equal(statusObjects[0].nodeId, nodeId);
  assert.equal(statusObjects[0].bindUrl, last.bindUrl);
  assert.ok('nic' in statusObjects[0]);

  // Not a terminal: plain lines, no QR code.
  const plain = world.run('status', '--app-path', world.app, '--demo');
  assert.equal(plain.code, 0);
  assert.match(plain.out, new RegExp(`^节点 ID：${nodeId}$`, 'm'));
  assert.match(plain.out, /^绑定链接：https:\/\/www\.pelira\.cloud\/bind\?device_id=/m);
  assert.match(plain.out, /^开机自动启动：已开启$/m);
  assert.equal(statusObjects[0].autostart, 'on');
  assert.doesNotMatch(plain.out, /\u2588/);

  const removed = world.run('uninstall', '--json', '--app-path', world.app, '--demo');
  assert.equal(removed.code, 0, removed.err);
  const removal = jsonLines(removed.out);
  assert.deepEqual(removal.filter((o) => o.type === 'step').map((s) => s.label), ['停止虚拟机', '删除虚拟机']);
  assert.deepEqual(removal.at(-1), { ok: true });
  assert.equal(jsonLines(world.run('status', '--json', '--app-path', world.app, '--demo').out)[0].vm, 'stopped');

  // The machine refuses to start: exit 1, the error unchanged with its hint last.
  world.sim('fault', 'add', '--command', 'startvm', '--kind', 'fail', '--count', '1');
  const failed = world.run('install', '--json', ...form);
  assert.equal(failed.code, 1);
  const failure = jsonLines(failed.out).at(-1);
  assert.equal(failure.ok, false);
  assert.equal(failure.error, 'startvm zrvm1 --type headless failed: exit status 1');
  assert.equal(typeof failure.hint, 'string');
  assert.notEqual(failure.hint, '');
  const text = world.run('install', ...form.slice(0, -1), '--demo');
  assert.equal(text.code, 0, 'the next run finishes: ' + text.err);
  assert.match(text.out, /^步骤 7\/7：初始化虚拟机$/m);
  assert.match(text.out, /^安装完成。$/m);

  const zip = path.join(world.dir, 'bundle.zip');
  const bundle = world.run('diagnostics', '--app-path', world.app, '--output', zip, '--demo');
  assert.equal(bundle.code, 0, bundle.err);
  const entries = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n');
  assert.ok(entries.includes('logs/install.log') && entries.includes('host.json'), entries.join(','));
});

test('one install or uninstall at a time in a working folder, across processes; a killed run frees it', { timeout: 3 * RUN_TIMEOUT_MS }, async (t) => {
  const world = demoWorld(t);
  const form = ['--app-path', world.app, '--disk-path', world.disk, '--disk-size', '20', '--demo'];
  // The first run's image trickles out, so it is still downloading when the others come.
  const first = spawn(PROGRAM, ['install', '--json', ...form], {
    env: { ...world.env, PELIRA_DEMO_IMAGE_RATE: '256' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => first.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => first.exitCode === null && first.signalCode === null && first.kill('SIGKILL'));
  await new Promise((resolve, reject) => {
    let out = '';
    first.stdout.setEncoding('utf8');
    first.stdout.on('data', (chunk) => {
      out += chunk;
      if (jsonLines(out.slice(0, out.lastIndexOf('\n') + 1)).some((o) => o.type === 'step' && o.step === 'vmimage')) resolve();
    });
    exited.then(({ code, signal }) => reject(new Error(`the first run ended early (${code ?? signal})`)));
  });

  const refusal = 'another install or uninstall is already running; wait for it to finish';
  for (const args of [['install', '--json', ...form], ['uninstall', '--json', '--app-path', world.app, '--demo']]) {
    const second = world.run(...args);
    assert.equal(second.code, 1, args[0]);
    assert.equal(jsonLines(second.out).at(-1).error, refusal, args[0]);
  }
  assert.ok(first.exitCode === null && first.signalCode === null, 'the first run goes on');

  first.kill('SIGKILL');
  assert.deepEqual(await exited, { code: null, signal: 'SIGKILL' });
  const again = world.run('install', '--json', ...form);
  assert.equal(again.code, 0, again.err);
  assert.equal(jsonLines(again.out).at(-1).ok, true);
});

// On Linux names are bytes: Chinese folders with blanks, given relative to where the
// command runs, are made full paths and work like any other.
test('Chinese folders with blanks, given relative, and a note in another encoding', { timeout: 3 * RUN_TIMEOUT_MS }, (t) => {
  const world = demoWorld(t);
  const app = path.join(world.dir, '边缘 节点');
  const installed = world.run('install', '--json', '--demo', '--app-path', '边缘 节点', '--disk-path', '边缘 节点/数据 盘', '--disk-size', '20');
  assert.equal(installed.code, 0, installed.err);
  const record = JSON.parse(fs.readFileSync(path.join(app, 'config.json'), 'utf8'));
  assert.equal(record.AppPath, app, 'the record names the full path');
  assert.equal(record.VmDiskPath, path.join(app, '数据 盘'));
  assert.ok(fs.statSync(path.join(app, '数据 盘', 'zrvm1', 'zrvm1-disk002.vdi')).isFile());
  const log = fs.readFileSync(path.join(app, 'install.log'));
  assert.ok(new TextDecoder('utf-8', { fatal: true }).decode(log).includes(app));

  const removed = world.run('uninstall', '--json', '--demo', '--app-path', app);
  assert.equal(removed.code, 0, removed.err);
  // A start-at-boot note in GBK ("错误: 拒绝访问。"), bytes that are not UTF-8 here: the
  // status stays one line of valid JSON.
  fs.writeFileSync(path.join(app, 'autostart_error'), Buffer.from('b4edcef33a20bedcbef8b7c3cecaa1a3', 'hex'));
  const status = world.run('status', '--json', '--demo', '--app-path', app);
  assert.equal(status.code, 0, status.err);
  const [object] = jsonLines(status.out);
  // What is not UTF-8 is replaced (a few of the pairs happen to be valid UTF-8).
  assert.ok(object.autostart.startsWith('error: \uFFFD'), object.autostart);
});
