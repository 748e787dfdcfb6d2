// Test-only stand-in for the browser shell: serves ui/ and answers the page's /api with
// scripted handlers, so the real page and bridge run in a real browser without the program.
//   node tests/page/fake-service.js [--installed]   prints the page URL and keeps serving
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const UI_DIR = path.resolve(__dirname, '../../ui');
const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function defaultHandlers() {
  return {
    GetSavedParams: () => ({
      uid: '0',
      appPath: 'C:\\ProgramData\\PeliraCloud',
      vmDiskPath: 'C:\\ProgramData\\PeliraCloud\\vmdata',
      vmDiskSizeGB: '120',
      preFormatDataDisk: false,
    }),
    HasInstallConfig: () => false,
    GetStatus: () => ({ vm: 'stopped', nic: '-', nodeId: '', initDone: 'false', lastUpdate: new Date().toISOString() }),
    GetQRCode: () => '',
    GetAutostart: () => 'off',
    GetRestartAdvice: () => '',
    GetLogs: () => '日志输出已通过界面实时显示',
    // Like the browser shell: no native dialogs, the page draws its own.
    Notify: (title, message) => ({ showInPage: true, title, message }),
    SelectDirectory: (title) => ({ showInPage: true, title }),
    Preflight: () => [],
    RunPipeline: () => null,
    RunUninstall: () => null,
    OpenLogFile: () => null,
    CloseApp: () => null,
  };
}

// Like the browser shell, tells the page the host's defaults ahead of its scripts, in
// place of the page's mark.
function withHostDefaults(html, hostDefaults) {
  const script = 'window.PeliraHostDefaults = ' + JSON.stringify(hostDefaults).replace(/</g, '\\u003c') + ';';
  return html.replace('<!-- host defaults -->', () => '<script>' + script + '</script>');
}

// Starts the fake on an OS-chosen loopback port. handlers override the defaults; each gets
// the call's arguments and returns the result (or a promise); a thrown Error becomes
// {"ok":false,"error":message}. hostDefaults is what the page is told before it runs.
async function startFakeService(handlers = {}, { hostDefaults = { appPath: 'C:\\ProgramData\\PeliraCloud' } } = {}) {
  const token = crypto.randomBytes(12).toString('hex');
  const table = { ...defaultHandlers(), ...handlers };
  const calls = [];
  const eventClients = new Set();
  const clientWaiters = [];

  function sendJson(res, status, body) {
    const text = JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(text);
  }

  async function answerCall(req, res, method) {
    if (req.headers['x-pelira-token'] !== token) return sendJson(res, 403, { ok: false, error: 'forbidden' });
    let body = '';
    for await (const chunk of req) body += chunk;
    let args;
    try {
      args = JSON.parse(body || '[]');
    } catch (err) {
      return sendJson(res, 400, { ok: false, error: 'bad arguments' });
    }
    if (!Array.isArray(args)) return sendJson(res, 400, { ok: false, error: 'arguments must be an array' });
    calls.push({ method, args });
    const handler = table[method];
    if (!handler) return sendJson(res, 404, { ok: false, error: 'unknown method ' + method });
    try {
      const result = await handler(...args);
      sendJson(res, 200, { ok: true, result: result === undefined ? null : result });
    } catch (err) {
      sendJson(res, 200, { ok: false, error: err && err.message ? err.message : String(err) });
    }
  }

  function openEvents(req, res, url) {
    if (url.searchParams.get('token') !== token) return sendJson(res, 403, { ok: false, error: 'forbidden' });
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
    res.write(': connected\n\n');
    eventClients.add(res);
    req.on('close', () => eventClients.delete(res));
    while (clientWaiters.length) clientWaiters.shift()();
  }

  function serveFile(res, pathname) {
    const relative = pathname === '/' ? 'index.html' : decodeURIComponent(pathname.slice(1));
    const file = path.resolve(UI_DIR, relative);
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(404);
      return res.end();
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
      res.end(relative === 'index.html' ? withHostDefaults(data.toString('utf8'), hostDefaults) : data);
    });
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const callMatch = /^\/api\/call\/([A-Za-z_]+)$/.exec(url.pathname);
    if (callMatch && req.method === 'POST') return void answerCall(req, res, callMatch[1]);
    if (url.pathname === '/api/events' && req.method === 'GET') return openEvents(req, res, url);
    if (req.method === 'GET') return serveFile(res, url.pathname);
    res.writeHead(405);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    token,
    url: `${origin}/?token=${token}`,
    calls,
    handlers: table,
    callsOf: (method) => calls.filter((c) => c.method === method),
    // Sends one event to every connected page; data null means no payload (the reset).
    emit(name, data) {
      const payload = `event: ${name}\ndata: ${JSON.stringify(data === undefined ? null : data)}\n\n`;
      for (const client of eventClients) client.write(payload);
    },
    waitForEventClient() {
      if (eventClients.size > 0) return Promise.resolve();
      return new Promise((resolve) => clientWaiters.push(resolve));
    },
    close() {
      for (const client of eventClients) client.end();
      return new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      });
    },
  };
}

module.exports = { startFakeService, defaultHandlers };

if (require.main === module) {
  const installed = process.argv.includes('--installed');
  const overrides = installed
    ? {
        HasInstallConfig: () => true,
        GetStatus: () => ({ vm: 'running', nic: 'eth0', nodeId: 'ab12cd34', initDone: 'true', lastUpdate: new Date().toISOString() }),
      }
    : {};
  startFakeService(overrides).then((fake) => console.log(fake.url));
}
