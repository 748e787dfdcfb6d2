'use strict';
// What the demo suites of both builds share: the program's first output line, bounded
// waits, a clean environment, and reading the QR picture back.

const { execFileSync } = require('node:child_process');
const assert = require('node:assert/strict');
const fs = require('node:fs');

// The caller's environment without settings of ours: the demo runs on its defaults.
function cleanEnvironment() {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('PELIRA_') && !key.startsWith('VBOXSIM_')) env[key] = value;
  }
  return env;
}

function firstStdoutLine(child, exited) {
  return new Promise((resolve, reject) => {
    let out = '';
    const onData = (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end < 0) return;
      child.stdout.off('data', onData);
      resolve(out.slice(0, end).trim());
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    exited.then(({ code, signal }) => reject(new Error(`the demo ended before its address (${code ?? signal})`)));
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The QR image is a PNG data URL; zbarimg reads it back from file.
function decodeQr(dataUrl, file) {
  const prefix = 'data:image/png;base64,';
  assert.ok(dataUrl.startsWith(prefix), dataUrl.slice(0, 40));
  fs.writeFileSync(file, Buffer.from(dataUrl.slice(prefix.length), 'base64'));
  // zbarimg's complaints about a missing system bus stay out of the test's output.
  return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

module.exports = { cleanEnvironment, firstStdoutLine, withTimeout, decodeQr };
