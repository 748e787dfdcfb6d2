// The installer page: screens, form, runs and status, wired to the service through
// window.peliraBridge and to the pure rules in window.PeliraLogic.
(function () {
  'use strict';

  const L = window.PeliraLogic;
  const bridge = window.peliraBridge;
  const $ = (id) => document.getElementById(id);

  const state = {
    uiState: 'info',
    latestStatus: null,
    cachedQrNodeId: '',
    cachedQrDataUrl: '',
    currentStepIndex: 0,
    currentStepLabel: '',
    activeTask: 'install',
    installingStart: 0,
    // The bar never moves back within a run; the latest byte report of the current step.
    shownProgress: 0,
    byteReport: null,
    actionLock: false,
    // The page's own run has its answer: its log lines may still trail in over the event
    // stream, but they no longer move the step line or the bar.
    runSettled: false,
    confirmAction: null,
  };
  // Not page state of its own: guards against asking twice for a node's QR code while the
  // first request is still out, and drops answers to stale uninstall-button checks.
  let qrInFlightNodeId = '';
  let uninstallCheckSeq = 0;
  // Only the latest pre-flight answer is shown; a field change restarts the wait, and
  // while an error stands the form asks again by itself, since most (an image host away,
  // a full disk) can come right without the user changing anything.
  let preflightSeq = 0;
  let preflightTimer = null;
  let preflightBlocked = false;

  const fields = {
    uid: $('uid'),
    appPath: $('app-path'),
    vmDiskPath: $('disk-path'),
    vmDiskSizeGB: $('disk-size'),
    preFormat: $('pre-format'),
  };
  fields.appPath.placeholder = L.DEFAULT_APP_PATH;

  function serviceReady() {
    return Boolean(bridge && bridge.available);
  }

  function call(method, ...args) {
    return bridge.call(method, ...args);
  }

  // ---- scaling -------------------------------------------------------------

  function applyScale() {
    const scale = L.computeScale(window.innerWidth, window.innerHeight);
    document.documentElement.style.setProperty('--scale', String(scale));
  }

  // ---- screens -------------------------------------------------------------

  function showScreen(name) {
    if (state.uiState === name) return;
    state.uiState = name;
    for (const screen of document.querySelectorAll('.screen')) {
      const isTarget = screen.dataset.screen === name;
      if (!isTarget) {
        screen.classList.remove('active', 'entering');
        continue;
      }
      // Start from the offset, transparent state, then let the transition run.
      screen.classList.add('entering');
      void screen.offsetWidth;
      screen.classList.add('active');
      screen.classList.remove('entering');
    }
    if (name !== 'info') hideTooltip();
    if (name === 'info') schedulePreflight();
  }

  // ---- form ----------------------------------------------------------------

  function formFields() {
    return {
      uid: fields.uid.value,
      appPath: fields.appPath.value,
      vmDiskPath: fields.vmDiskPath.value,
      vmDiskSizeGB: fields.vmDiskSizeGB.value,
      preFormatDataDisk: fields.preFormat.checked,
    };
  }

  function setDirectoryField(input, value) {
    input.value = value;
    input.title = value;
  }

  function applyFormValues(values) {
    fields.uid.value = values.uid;
    setDirectoryField(fields.appPath, values.appPath);
    setDirectoryField(fields.vmDiskPath, values.vmDiskPath);
    fields.vmDiskSizeGB.value = values.vmDiskSizeGB;
    fields.preFormat.checked = values.preFormatDataDisk;
    renderSummary();
    refreshUninstallButton();
    schedulePreflight();
  }

  // ---- pre-flight ----------------------------------------------------------

  function renderPreflight(view) {
    const list = $('preflight-findings');
    list.replaceChildren(
      ...view.findings.map((finding) => {
        const item = document.createElement('li');
        item.className = finding.level;
        item.dataset.code = finding.code;
        item.textContent = finding.message;
        return item;
      }),
    );
    preflightBlocked = view.blocked;
    $('start-button').disabled = view.blocked;
    if (view.blocked && preflightTimer === null) schedulePreflight(L.PREFLIGHT_RECHECK_MS);
  }

  async function checkPreflight() {
    const seq = ++preflightSeq;
    if (!serviceReady()) return;
    let findings = [];
    try {
      findings = await call('Preflight', L.buildRequest(formFields()));
    } catch (err) {
      // A service that cannot check leaves the decision to the install itself.
      findings = [];
    }
    if (seq === preflightSeq) renderPreflight(L.preflightView(findings));
  }

  function schedulePreflight(delay = L.PREFLIGHT_DEBOUNCE_MS) {
    if (preflightTimer !== null) clearTimeout(preflightTimer);
    preflightTimer = setTimeout(() => {
      preflightTimer = null;
      // Away from the form nobody reads the answer; showing the form asks again.
      if (state.uiState === 'info') checkPreflight();
    }, delay);
  }

  async function initFormValues() {
    if (!serviceReady()) {
      applyFormValues(L.fallbackFormValues());
      return;
    }
    try {
      applyFormValues(L.formValuesFromSaved(await call('GetSavedParams')));
    } catch (err) {
      applyFormValues(L.fallbackFormValues());
    }
  }

  function renderSummary() {
    const values = L.summary(formFields());
    const put = (id, text) => {
      const el = $(id);
      el.textContent = text;
      el.title = text;
    };
    put('summary-app-path', values.appPath);
    put('summary-disk-path', values.vmDiskPath);
    put('summary-disk-size', values.vmDiskSize);
  }

  async function refreshUninstallButton() {
    const button = $('form-uninstall-button');
    const seq = ++uninstallCheckSeq;
    if (!serviceReady()) {
      button.hidden = true;
      return;
    }
    let shown = false;
    try {
      shown = (await call('HasInstallConfig', L.installConfigDir(fields.appPath.value))) === true;
    } catch (err) {
      shown = false;
    }
    if (seq === uninstallCheckSeq) button.hidden = !shown;
  }

  // ---- directory choosers --------------------------------------------------

  async function chooseDirectory(input, fieldName) {
    let folder;
    try {
      folder = await selectDirectory(L.chooserTitle(fieldName));
    } catch (err) {
      handleLogLine('目录选择失败: ' + L.errorText(err));
      return;
    }
    if (typeof folder !== 'string' || folder === '') return;
    setDirectoryField(input, folder);
    if (input === fields.appPath && fields.vmDiskPath.value === '') {
      setDirectoryField(fields.vmDiskPath, L.vmdataUnder(folder));
    }
    renderSummary();
    refreshUninstallButton();
    schedulePreflight();
  }

  // A shell without a native folder chooser answers {"showInPage": true}; the page then
  // asks for the path itself.
  async function selectDirectory(title) {
    const result = await call('SelectDirectory', title);
    if (L.wantsInPageDialog(result)) return promptForPath(title);
    return result;
  }

  // ---- log lines and progress ----------------------------------------------

  function renderProgressLine() {
    $('progress-line').textContent = L.progressLine(
      state.activeTask,
      state.currentStepIndex,
      state.currentStepLabel,
    );
  }

  // The bar moves at start, at a reset, on a step line, on a byte report and at a
  // successful end.
  function setProgress(forced) {
    const value = L.progressValue({
      forced,
      elapsedMs: Date.now() - state.installingStart,
      stepIndex: state.currentStepIndex,
      stepCount: L.stepOrder(state.activeTask).length,
      onProgressScreen: state.uiState === 'installing',
      stepFraction: L.stepFraction(state.activeTask, state.currentStepIndex, state.byteReport),
      floor: state.shownProgress,
    });
    state.shownProgress = value;
    $('progress-fill').style.width = value + '%';
    $('progress-percent').textContent = value + '%';
  }

  function renderByteLine() {
    $('byte-progress').textContent = L.byteProgressText(state.byteReport);
  }

  function handleProgress(data) {
    const report = L.parseProgressEvent(data);
    if (!report || state.runSettled) return;
    if (L.stepOrder(state.activeTask)[state.currentStepIndex - 1] !== report.step) return;
    state.byteReport = report;
    renderByteLine();
    setProgress(undefined);
  }

  function handleLogLine(line) {
    const text = line === null || line === undefined ? '' : String(line);
    const outcome = L.applyLogLine(
      { stepIndex: state.currentStepIndex, stepLabel: state.currentStepLabel },
      state.activeTask,
      text,
    );
    if (state.runSettled && outcome.kind !== 'other') {
      console.log(text);
      return;
    }
    if (outcome.kind === 'step') {
      if (outcome.stepIndex !== state.currentStepIndex) {
        state.byteReport = null;
        renderByteLine();
      }
      state.currentStepIndex = outcome.stepIndex;
      state.currentStepLabel = outcome.stepLabel;
      renderProgressLine();
      setProgress(undefined);
      return;
    }
    if (outcome.kind === 'error') {
      state.currentStepLabel = outcome.stepLabel;
      renderProgressLine();
    }
    console.log(text);
  }

  function clearLog(label) {
    state.currentStepIndex = 0;
    state.currentStepLabel = L.resetLabel(state.activeTask, label);
    state.installingStart = Date.now();
    state.byteReport = null;
    renderByteLine();
    renderProgressLine();
    setProgress(12);
  }

  // ---- status and QR code --------------------------------------------------

  async function refreshStatus() {
    if (!serviceReady()) return null;
    try {
      const status = await call('GetStatus');
      state.latestStatus = status;
      const next = L.screenForStatus(status, state.actionLock, state.uiState);
      if (status && status.initDone === 'true') {
        if (next) showScreen(next);
        updateQrCode(status);
        refreshAutostartLine();
        refreshRestartLine();
      } else if (next) {
        showScreen(next);
      }
      renderSummary();
      refreshUninstallButton();
      return status;
    } catch (err) {
      return null;
    }
  }

  async function refreshAutostartLine() {
    let value = '';
    try {
      value = await call('GetAutostart');
    } catch (err) {
      value = '';
    }
    const line = L.autostartLine(value);
    const el = $('done-autostart');
    el.hidden = !line;
    el.textContent = line ? line.text : '';
    el.title = line ? line.text : '';
    el.classList.toggle('warning', Boolean(line && line.warning));
  }

  async function refreshRestartLine() {
    let why = '';
    try {
      why = await call('GetRestartAdvice');
    } catch (err) {
      why = '';
    }
    const el = $('done-restart');
    el.hidden = !why;
    el.title = typeof why === 'string' ? why : '';
  }

  function showQrImage(dataUrl) {
    const img = $('qr-image');
    if (img.getAttribute('src') === dataUrl && img.complete && img.naturalWidth > 0) {
      img.classList.add('loaded');
      return;
    }
    img.classList.remove('loaded');
    img.onload = () => img.classList.add('loaded');
    img.onerror = () => img.classList.remove('loaded');
    img.src = dataUrl;
  }

  function hideQrImage() {
    $('qr-image').classList.remove('loaded');
  }

  async function updateQrCode(status) {
    const plan = L.qrPlan(
      status,
      { nodeId: state.cachedQrNodeId, dataUrl: state.cachedQrDataUrl },
      qrInFlightNodeId,
    );
    const caption = $('qr-node-id');
    caption.textContent = plan.caption;
    caption.title = plan.nodeId;
    if (plan.action === 'hide') {
      hideQrImage();
      return;
    }
    if (plan.action === 'show-cached') {
      showQrImage(state.cachedQrDataUrl);
      return;
    }
    if (plan.action === 'wait') return;
    qrInFlightNodeId = plan.nodeId;
    try {
      const dataUrl = await call('GetQRCode');
      if (typeof dataUrl === 'string' && dataUrl !== '') {
        state.cachedQrNodeId = plan.nodeId;
        state.cachedQrDataUrl = dataUrl;
        if (currentNodeId() === plan.nodeId) showQrImage(dataUrl);
      }
    } catch (err) {
      if (currentNodeId() === plan.nodeId) hideQrImage();
    } finally {
      if (qrInFlightNodeId === plan.nodeId) qrInFlightNodeId = '';
    }
  }

  function currentNodeId() {
    return state.latestStatus && state.latestStatus.nodeId ? String(state.latestStatus.nodeId) : '';
  }

  // ---- message boxes -------------------------------------------------------

  const messageQueue = [];

  // Asks the shell for its message box; a shell without one (or without the service at
  // all) gets the page's own.
  // parts: the failed run's headline, advice and details, shown apart in the page's box;
  // a native box gets the same words as one text.
  async function notify(title, message, parts) {
    if (!serviceReady()) {
      showInPageMessage(title, message, parts);
      return;
    }
    try {
      const result = await call('Notify', title, message);
      if (L.wantsInPageDialog(result)) showInPageMessage(title, message, parts);
    } catch (err) {
      showInPageMessage(title, message, parts);
    }
  }

  async function notifyFailure(errorText) {
    let advice = null;
    try {
      advice = await call('GetErrorAdvice', errorText);
    } catch (err) {
      console.warn('GetErrorAdvice failed', L.errorText(err));
    }
    const message = L.failureMessage(advice, errorText);
    await notify('错误', message.text, message.headline ? message : null);
  }

  function showInPageMessage(title, message, parts) {
    messageQueue.push({ title, message, parts });
    if (messageQueue.length === 1) renderMessage();
  }

  function renderMessage() {
    const next = messageQueue[0];
    if (!next) {
      $('message-backdrop').hidden = true;
      return;
    }
    $('message-title').textContent = next.title;
    const body = $('message-text');
    if (next.parts) {
      body.replaceChildren(
        messagePart('strong', 'message-headline', next.parts.headline),
        messagePart('span', 'message-advice', next.parts.advice),
        messagePart('span', 'message-details-label', '详细信息：'),
        messagePart('span', 'message-details', next.parts.details)
      );
    } else {
      body.textContent = next.message;
    }
    $('message-backdrop').hidden = false;
    $('message-ok').focus();
  }

  function messagePart(tag, className, text) {
    const node = document.createElement(tag);
    node.className = className;
    node.textContent = text;
    return node;
  }

  function closeMessage() {
    messageQueue.shift();
    renderMessage();
  }

  let promptResolve = null;

  function promptForPath(title) {
    if (promptResolve) promptResolve('');
    $('prompt-title').textContent = title;
    const input = $('prompt-input');
    input.value = '';
    $('prompt-backdrop').hidden = false;
    input.focus();
    return new Promise((resolve) => {
      promptResolve = resolve;
    });
  }

  function closePrompt(value) {
    $('prompt-backdrop').hidden = true;
    const resolve = promptResolve;
    promptResolve = null;
    if (resolve) resolve(value);
  }

  // ---- confirmation dialog and tooltip -------------------------------------

  function openConfirm(action) {
    const dialog = L.confirmDialog(action);
    if (!dialog) return;
    state.confirmAction = action;
    $('confirm-message').textContent = dialog.message;
    $('confirm-ok').textContent = dialog.confirmText;
    hideTooltip();
    $('confirm-backdrop').hidden = false;
  }

  function closeConfirm() {
    $('confirm-backdrop').hidden = true;
  }

  function confirmIsOpen() {
    return !$('confirm-backdrop').hidden;
  }

  function acceptConfirm() {
    const action = state.confirmAction;
    closeConfirm();
    if (action === 'exit') closeApp();
    else if (action === 'uninstall') runUninstall();
  }

  function hideTooltip() {
    $('storage-tooltip').hidden = true;
  }

  function toggleTooltip() {
    const tip = $('storage-tooltip');
    tip.hidden = !tip.hidden;
  }

  // ---- window --------------------------------------------------------------

  // The program ends; a browser's window showing the page (the app window the program
  // opened) closes too rather than stay on a page with nothing behind it. A tab the user
  // opened stays: browsers let a page close only a window of its own.
  function closeApp() {
    if (!serviceReady()) return;
    call('CloseApp')
      .then(() => {
        if (bridge && bridge.shell === 'browser') window.close();
      })
      .catch((err) => console.error('CloseApp failed', L.errorText(err)));
  }

  function onCloseButton() {
    if (state.uiState === 'done') closeApp();
    else openConfirm('exit');
  }

  // ---- runs ----------------------------------------------------------------

  async function runTask(task) {
    if (state.actionLock) return;
    state.actionLock = true;
    const install = task === 'install';
    try {
      state.activeTask = task;
      state.runSettled = false;
      showScreen('installing');
      clearLog(install ? '正在安装...' : '正在卸载...');
      const request = L.buildRequest(formFields());
      if (!serviceReady()) {
        console.warn('服务接口未就绪');
        return;
      }
      handleLogLine(install ? '开始执行安装流水线...' : '开始执行卸载流程...');
      try {
        await call(install ? 'RunPipeline' : 'RunUninstall', request);
      } catch (err) {
        const text = L.errorText(err);
        handleLogLine('错误: ' + text);
        state.runSettled = true;
        notifyFailure(text);
        showScreen('info');
        return;
      }
      state.runSettled = true;
      const doneText = install ? '安装流程执行完毕！' : '卸载流程执行完毕！';
      handleLogLine(doneText);
      setProgress(100);
      const status = await refreshStatus();
      showScreen(install && status && status.initDone === 'true' ? 'done' : 'info');
      notify('完成', doneText);
    } finally {
      state.actionLock = false;
    }
  }

  function runPipeline() {
    if (preflightBlocked) return undefined;
    return runTask('install');
  }

  function runUninstall() {
    return runTask('uninstall');
  }

  async function openLogFile() {
    if (!serviceReady()) {
      notify('提示', '日志接口未就绪');
      return;
    }
    try {
      await call('OpenLogFile');
    } catch (err) {
      notify('错误', '日志打开失败: ' + L.errorText(err));
    }
  }

  // One zip for support: the folder is the user's choice, the file name the service's.
  async function exportDiagnostics() {
    if (!serviceReady()) {
      notify('提示', '服务接口未就绪');
      return;
    }
    let folder;
    try {
      folder = await selectDirectory('选择诊断信息的保存位置');
    } catch (err) {
      notify('错误', '导出诊断信息失败: ' + L.errorText(err));
      return;
    }
    if (typeof folder !== 'string' || folder === '') return;
    try {
      const file = await call('ExportDiagnostics', folder);
      notify('提示', '诊断信息已保存到：' + file);
    } catch (err) {
      notify('错误', '导出诊断信息失败: ' + L.errorText(err));
    }
  }

  // ---- wiring --------------------------------------------------------------

  function wire() {
    for (const button of document.querySelectorAll('.js-close')) button.addEventListener('click', onCloseButton);
    for (const button of document.querySelectorAll('.js-minimise')) {
      // Hidden where it could do nothing (a browser's window); its place stays.
      if (!(bridge && bridge.canMinimise)) button.style.visibility = 'hidden';
      button.addEventListener('click', () => bridge && bridge.minimise());
    }
    $('app-path-box').addEventListener('click', () => chooseDirectory(fields.appPath, '应用工作目录'));
    $('disk-path-box').addEventListener('click', () => chooseDirectory(fields.vmDiskPath, '文件存储目录'));
    fields.vmDiskSizeGB.addEventListener('input', () => {
      renderSummary();
      schedulePreflight();
    });
    $('start-button').addEventListener('click', () => runPipeline());
    $('form-uninstall-button').addEventListener('click', () => openConfirm('uninstall'));
    $('done-uninstall-button').addEventListener('click', () => openConfirm('uninstall'));
    $('log-button').addEventListener('click', openLogFile);
    for (const button of document.querySelectorAll('.js-diagnostics')) {
      button.addEventListener('click', exportDiagnostics);
    }

    $('confirm-ok').addEventListener('click', acceptConfirm);
    $('confirm-cancel').addEventListener('click', closeConfirm);
    $('confirm-close').addEventListener('click', closeConfirm);
    $('message-ok').addEventListener('click', closeMessage);
    $('prompt-ok').addEventListener('click', () => closePrompt($('prompt-input').value.trim()));
    $('prompt-cancel').addEventListener('click', () => closePrompt(''));
    $('prompt-close').addEventListener('click', () => closePrompt(''));
    $('prompt-input').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') closePrompt($('prompt-input').value.trim());
    });

    $('storage-help').addEventListener('click', toggleTooltip);
    document.addEventListener('click', (event) => {
      const tip = $('storage-tooltip');
      if (tip.hidden) return;
      if (tip.contains(event.target) || $('storage-help').contains(event.target)) return;
      hideTooltip();
    });

    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (!$('prompt-backdrop').hidden) closePrompt('');
      else if (!$('message-backdrop').hidden) closeMessage();
      else if (confirmIsOpen()) closeConfirm();
      else hideTooltip();
    });

    if (bridge) {
      bridge.on('pipeline-log', (line) => handleLogLine(line));
      bridge.on('pipeline-log-reset', () => clearLog());
      bridge.on('pipeline-progress', (data) => handleProgress(data));
    }
  }

  async function start() {
    applyScale();
    window.addEventListener('resize', applyScale);
    wire();
    await initFormValues();
    setProgress(12);
    refreshStatus();
    setInterval(refreshStatus, L.STATUS_POLL_MS);
  }

  start();
})();
