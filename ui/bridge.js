// The page's only way to the installer service. Two shells carry the same calls:
//  - window shell (WebKitGTK): calls go out through the script message handler "pelira"
//    as JSON {id, method, args}; the shell answers with window.__pelira.resolve(id, ok,
//    payload) and sends events with window.__pelira.emit(name, data).
//  - browser shell (loopback HTTP): POST /api/call/<Method> with the arguments as a JSON
//    array and the X-Pelira-Token header (or, for a page the program opened, the
//    X-Pelira-Session header with the session its launch code was traded for); events
//    arrive as Server-Sent Events.
// window.peliraBridge: call(method, ...args) -> Promise, on(event, fn) -> unsubscribe,
// minimise(), canMinimise, shell ('window' | 'browser' | 'none') and available.
(function (global) {
  'use strict';

  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  function emit(name, data) {
    const fns = listeners.get(name);
    if (!fns) return;
    for (const fn of Array.from(fns)) {
      try {
        fn(data);
      } catch (err) {
        console.error('pelira event handler failed', name, err);
      }
    }
  }

  function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => listeners.get(name).delete(fn);
  }

  function failure(payload) {
    return new Error(payload === undefined || payload === null ? '' : String(payload));
  }

  // Answers for unknown ids (for example to the fire-and-forget "__drag") are dropped.
  function resolve(id, ok, payload) {
    const key = Number(id);
    const entry = pending.get(key);
    if (!entry) return;
    pending.delete(key);
    if (ok) entry.resolve(payload);
    else entry.reject(failure(payload));
  }

  const webkitHandler =
    global.webkit && global.webkit.messageHandlers && global.webkit.messageHandlers.pelira;
  const location = global.location || {};
  const httpPage = location.protocol === 'http:' || location.protocol === 'https:';

  function windowShell(handler) {
    function post(message) {
      handler.postMessage(JSON.stringify(message));
    }
    function call(method, ...args) {
      return new Promise((ok, fail) => {
        const id = nextId++;
        pending.set(id, { resolve: ok, reject: fail });
        try {
          post({ id, method, args });
        } catch (err) {
          pending.delete(id);
          fail(failure(err && err.message ? err.message : err));
        }
      });
    }
    function signal(method) {
      try {
        post({ id: nextId++, method, args: [] });
      } catch (err) {
        console.error('pelira shell signal failed', method, err);
      }
    }
    // The frameless window moves when a press lands on a drag region, but never on a
    // control: the window manager keeps the pointer and the click would be lost.
    global.addEventListener(
      'mousedown',
      (event) => {
        if (event.button !== 0 || !(event.target instanceof global.Element)) return;
        const target = event.target;
        if (target.closest('button, input, select, textarea, a, label, [data-no-drag]')) return;
        if (!target.closest('[data-drag-region]')) return;
        event.preventDefault();
        signal('__drag');
      },
      true,
    );
    return { shell: 'window', call, minimise: () => signal('__minimise') };
  }

  // A page opened by the program came with a one-time code behind '#': it is taken from
  // the address and the history before anything else, then traded for a session.
  function takeLaunchCode() {
    const fragment = new URLSearchParams(String(location.hash || '').replace(/^#/, ''));
    const code = fragment.get('code') || '';
    const history = global.history;
    if (code && history && typeof history.replaceState === 'function') {
      fragment.delete('code');
      const rest = fragment.toString();
      history.replaceState(history.state, '', location.pathname + (location.search || '') + (rest ? '#' + rest : ''));
    }
    return code;
  }

  // The session lives in this tab's own storage: a reload keeps it, no other origin
  // (another port of this host included) can read it, and no request carries it unasked.
  const kSessionKey = 'pelira-session';
  function sessionStore() {
    try {
      return global.sessionStorage || null;
    } catch (err) {
      return null;
    }
  }

  async function tradeLaunchCode(code) {
    const response = await global.fetch('/api/session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
    });
    let answer = null;
    try {
      answer = await response.json();
    } catch (err) {
      answer = null;
    }
    if (!answer || answer.ok !== true || !answer.result || typeof answer.result.session !== 'string') {
      throw failure(answer && answer.error ? answer.error : 'HTTP ' + response.status);
    }
    return answer.result.session;
  }

  // The page's credential once it is known: the printed address's token, or a session.
  async function pageCredential(token) {
    if (token) return { header: 'X-Pelira-Token', query: 'token', value: token };
    const store = sessionStore();
    const code = takeLaunchCode();
    let session = store ? store.getItem(kSessionKey) || '' : '';
    if (code) {
      try {
        session = await tradeLaunchCode(code);
        if (store) store.setItem(kSessionKey, session);
      } catch (err) {
        // A spent code with a session already kept (a reload before the address was
        // cleaned) still has that session.
        if (!session) throw err;
      }
    }
    return session ? { header: 'X-Pelira-Session', query: 'session', value: session } : null;
  }

  // An event's data is its payload text as a JSON string; anything else is taken as sent.
  function payloadOf(event) {
    try {
      return JSON.parse(event.data);
    } catch (err) {
      return event.data;
    }
  }

  function browserShell() {
    const params = new URLSearchParams(location.search || '');
    // The address the program printed carries the token; without it the session traded
    // for the launch code speaks for the page.
    const credential = pageCredential(params.get('token') || '');
    // A failed trade is told by the calls that need it, not as an unhandled rejection.
    credential.catch(() => {});
    async function call(method, ...args) {
      let response;
      const headers = { 'Content-Type': 'application/json' };
      const given = await credential;
      if (given) headers[given.header] = given.value;
      try {
        response = await global.fetch('/api/call/' + encodeURIComponent(method), {
          method: 'POST',
          headers,
          body: JSON.stringify(args),
        });
      } catch (err) {
        throw failure(err && err.message ? err.message : err);
      }
      let answer = null;
      try {
        answer = await response.json();
      } catch (err) {
        answer = null;
      }
      if (!answer || typeof answer !== 'object' || typeof answer.ok !== 'boolean') {
        throw failure('HTTP ' + response.status);
      }
      if (!answer.ok) throw failure(answer.error);
      return answer.result === undefined ? null : answer.result;
    }
    function listen(given) {
      if (typeof global.EventSource !== 'function' || !given) return;
      const source = new global.EventSource('/api/events?' + given.query + '=' + encodeURIComponent(given.value));
      source.addEventListener('pipeline-log', (event) => {
        const line = payloadOf(event);
        emit('pipeline-log', line === null || line === undefined ? '' : String(line));
      });
      source.addEventListener('pipeline-log-reset', () => emit('pipeline-log-reset', null));
      // The payload is the report's JSON text, as the window shell hands it over.
      source.addEventListener('pipeline-progress', (event) => emit('pipeline-progress', payloadOf(event)));
    }
    credential.then(listen, () => {});
    // A browser tab cannot minimise its window.
    return { shell: 'browser', call, minimise: () => {} };
  }

  function noShell() {
    return {
      shell: 'none',
      call: () => Promise.reject(failure('service not available')),
      minimise: () => {},
    };
  }

  const transport = webkitHandler ? windowShell(webkitHandler) : httpPage ? browserShell() : noShell();

  global.__pelira = { resolve, emit };
  global.peliraBridge = {
    shell: transport.shell,
    available: transport.shell !== 'none',
    call: transport.call,
    on,
    minimise: transport.minimise,
    // Only the program's own window can be minimised from the page.
    canMinimise: transport.shell === 'window',
  };
})(window);
