'use strict';
// The Windows program's commands as a fleet tool runs them on a Chinese Windows: under
// Wine in zh_CN (code page 936) with the account 张三 (the test preset's environment),
// into folders with Chinese names and blanks, with the demo in its own folder under the
// Chinese profile. Its stand-in answers as VBoxManage does there: code page 936, and in
// another language (the user's locale is not English), so the run log shows whether the
// output was decoded.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { cleanEnvironment } = require('../e2e/demo-support');

const SOURCE_DIR = path.resolve(__dirname, '../..');
const BINARY_DIR = path.resolve(process.env.PELIRA_BINARY_DIR || path.join(SOURCE_DIR, 'build-windows'));
const LINUX_BINARY_DIR = path.resolve(process.env.PELIRA_LINUX_BINARY_DIR || path.join(SOURCE_DIR, 'build'));
const PROGRAM = path.join(BINARY_DIR, 'src/pelira-console.exe');
// What cmd and PowerShell run for a typed "pelira-console": the console launcher, which
// waits for the windowed exe and hands back its output and exit code.
const LAUNCHER = path.join(BINARY_DIR, 'src/pelira-console.com');
const OBJDUMP = process.env.PELIRA_OBJDUMP || 'x86_64-w64-mingw32-objdump';
const PREFIX = process.env.WINEPREFIX;
const RUN_TIMEOUT_MS = 300000;

const APP = 'C:\\数据\\边缘 节点';
const DISK = 'C:\\数据\\边缘 节点\\磁盘';
const BUNDLE = 'C:\\数据\\诊断 包.zip';

// Where a C: path of the prefix lies on Linux.
const onLinux = (windowsPath) => path.join(PREFIX, 'drive_c', ...windowsPath.slice(3).split('\\'));

const utf8 = new TextDecoder('utf-8', { fatal: true });

function run(args) {
  const env = cleanEnvironment();
  env.PELIRA_DEMO_LINUX_TOOLS = path.join(LINUX_BINARY_DIR, 'tools');
  const result = spawnSync('wine', [LAUNCHER, ...args], { env, timeout: RUN_TIMEOUT_MS });
  assert.equal(result.error, undefined, String(result.error));
  const out = utf8.decode(result.stdout);
  const err = result.stderr.toString('utf8');
  return { code: result.status, out, err };
}

function jsonLines(out) {
  return out.split('\n').filter((l) => l.trim() !== '').map((line) => JSON.parse(line));
}

test('install, status, diagnostics and uninstall into Chinese folders as 张三', { timeout: 4 * RUN_TIMEOUT_MS }, (t) => {
  assert.ok(PREFIX, 'WINEPREFIX is set by ctest --preset windows');
  for (const file of [PROGRAM, LAUNCHER]) assert.ok(fs.existsSync(file), `${file} is missing: build the windows preset first`);
  const profile = path.join(PREFIX, 'drive_c', 'users', '张三');
  const demoDir = path.join(profile, 'AppData', 'Local', 'pelira-console-demo');
  const clean = () => {
    fs.rmSync(onLinux('C:\\数据'), { recursive: true, force: true });
    fs.rmSync(demoDir, { recursive: true, force: true });
  };
  clean();
  t.after(() => {
    const log = path.join(onLinux(APP), 'install.log');
    const artifacts = path.join(BINARY_DIR, 'e2e-artifacts');
    fs.mkdirSync(artifacts, { recursive: true });
    if (fs.existsSync(log)) fs.copyFileSync(log, path.join(artifacts, 'windows-cli-install.log'));
    clean();
  });

  const installed = run(['install', '--demo', '--json', '--app-path', APP, '--disk-path', DISK, '--disk-size', '20']);
  assert.equal(installed.code, 0, installed.err + installed.out);
  const stream = jsonLines(installed.out);
  const nodeId = fs.readFileSync(path.join(onLinux(APP), 'initvm', 'node_id'), 'utf8').trim();
  assert.deepEqual(stream.at(-1), { ok: true, nodeId, bindUrl: `https://www.pelira.cloud/bind?device_id=${nodeId}` });
  assert.ok(fs.existsSync(path.join(demoDir, 'vbox-sim')), 'the demo keeps its own folder under the profile of 张三');
  assert.ok(fs.statSync(path.join(onLinux(DISK), 'zrvm1', 'zrvm1-disk002.vdi')).isFile(), 'the data disk is in the Chinese folder');
  // The record names the folders as given.
  const record = JSON.parse(fs.readFileSync(path.join(onLinux(APP), 'config.json'), 'utf8'));
  assert.equal(record.AppPath, APP);
  assert.equal(record.VmDiskPath, DISK);

  // The run log: UTF-8 (fatal decoding throws on anything else), CR LF, the folder named
  // as it is, and VBoxManage's words (Russian, in code page 936 on the pipe) read right.
  const log = fs.readFileSync(path.join(onLinux(APP), 'install.log'));
  const text = utf8.decode(log);
  assert.ok(text.endsWith('\r\n'), 'the log ends with CR LF');
  // Every entry ends with CR LF (a guest script logged whole keeps its own line ends).
  const entry = /\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\|/g;
  for (const { index } of text.matchAll(entry)) {
    assert.ok(index === 0 || text.slice(index - 2, index) === '\r\n', `no CR LF before: ${text.slice(index, index + 80)}`);
  }
  assert.ok(text.includes(APP), 'the folder appears as it is');
  assert.ok(text.includes('Ожидание включения ВМ "zrvm1"...'), 'the stand-in spoke Russian in code page 936: ' + text);
  assert.ok(!text.includes('\uFFFD'), 'no byte was lost to the replacement character');

  const status = run(['status', '--demo', '--json', '--app-path', APP]);
  assert.equal(status.code, 0, status.err);
  const [object] = jsonLines(status.out);
  assert.equal(object.vm, 'running');
  assert.equal(object.initDone, 'true');
  assert.equal(object.nodeId, nodeId);

  const bundle = run(['diagnostics', '--demo', '--app-path', APP, '--output', BUNDLE]);
  assert.equal(bundle.code, 0, bundle.err);
  assert.match(bundle.out, /诊断信息已保存到 C:\\数据\\诊断 包\.zip/);
  const entries = execFileSync('unzip', ['-Z1', onLinux(BUNDLE)], { encoding: 'utf8' }).trim().split('\n');
  assert.ok(entries.includes('logs/install.log') && entries.includes('host.json'), entries.join(','));
  const hdds = execFileSync('unzip', ['-p', onLinux(BUNDLE), 'vbox/list-hdds.txt']);
  assert.ok(utf8.decode(hdds).includes(`Location:       ${DISK}\\zrvm1\\zrvm1-disk002.vdi`), 'list hdds read from code page 936');

  const removed = run(['uninstall', '--demo', '--json', '--app-path', APP]);
  assert.equal(removed.code, 0, removed.err);
  assert.deepEqual(jsonLines(removed.out).at(-1), { ok: true });
  assert.equal(fs.existsSync(path.join(onLinux(APP), 'config.json')), false);

  // A start-at-boot note a tool wrote in its code page (schtasks: "错误: 拒绝访问。"):
  // the status is still one line of valid JSON, the note read right.
  fs.writeFileSync(path.join(onLinux(APP), 'autostart_error'), Buffer.from('b4edcef33a20bedcbef8b7c3cecaa1a30d0a', 'hex'));
  const noted = run(['status', '--demo', '--json', '--app-path', APP]);
  assert.equal(noted.code, 0, noted.err);
  const [after] = jsonLines(noted.out);
  assert.equal(after.vm, 'stopped');
  assert.equal(after.autostart, 'error: 错误: 拒绝访问。');
});

// What a fleet tool or a console reads of a refused command: nothing on standard output,
// the reason on standard error, and the exit code, all through the pipes Wine hands over.
test('a refused command answers through the pipes with its exit code', { timeout: RUN_TIMEOUT_MS }, () => {
  const refused = run(['status', '--no-such-option']);
  assert.equal(refused.code, 2, refused.err);
  assert.equal(refused.out, '');
  assert.match(refused.err, /^Error: unknown option --no-such-option/);
});

// A double-click on the exe opens no console window (subsystem 2, Windows GUI); the launcher
// beside it is the console program (3, Windows CUI) that consoles wait for.
test('the exe is windowed and its launcher a console program', () => {
  const subsystem = (file) => {
    const match = execFileSync(OBJDUMP, ['-p', file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }).match(/^Subsystem\s+([0-9a-f]+)/m);
    assert.ok(match, `no subsystem in objdump -p ${file}`);
    return parseInt(match[1], 16);
  };
  assert.equal(subsystem(PROGRAM), 2);
  assert.equal(subsystem(LAUNCHER), 3);
});
