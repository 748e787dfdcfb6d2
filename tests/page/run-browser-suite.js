'use strict';
// Runs one browser suite under node's test runner, or exits 77 (CTest's skip code) with
// the reason when the browser tooling is missing, so a machine without `npm ci` reports
// the suite as skipped rather than passed.
//   node run-browser-suite.js <suite.test.js>

const { spawnSync } = require('node:child_process');
const { skipReason } = require('./browser-support');

if (skipReason) {
  console.log(`SKIP: ${skipReason}`);
  process.exit(77);
}
const run = spawnSync(process.execPath, ['--test', process.argv[2]], { stdio: 'inherit' });
process.exit(run.status === null ? 1 : run.status);
