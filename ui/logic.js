// Pure rules of the installer page: everything that can be decided without the DOM.
// Loaded by the page as a plain script (window.PeliraLogic) and by node's test runner.
// The shell sets window.PeliraHostDefaults ({appPath}) before this script runs, so that the
// fallback values are the host's own; forHost(defaults) gives the rules for other defaults.
(function (root, factory) {
  'use strict';
  const logic = factory(root ? root.PeliraHostDefaults : undefined);
  logic.forHost = factory;
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = logic;
  } else {
    root.PeliraLogic = logic;
  }
})(typeof self !== 'undefined' ? self : this, function (hostDefaults) {
  'use strict';

  const textOf = (value) => (value === undefined || value === null ? '' : String(value));

  // Without word from a shell, the Windows host's.
  const givenAppPath = hostDefaults && typeof hostDefaults === 'object' ? textOf(hostDefaults.appPath) : '';
  const DEFAULT_APP_PATH = givenAppPath || 'C:\\ProgramData\\PeliraCloud';
  const DEFAULT_DISK_PATH = vmdataUnder(DEFAULT_APP_PATH);
  const DEFAULT_DISK_SIZE = '120';
  const DESIGN_WIDTH = 888;
  const DESIGN_HEIGHT = 654;
  const STATUS_POLL_MS = 10000;

  const STEP_ORDERS = {
    install: ['prepare', 'virtualbox', 'vmimage', 'vmimport', 'network', 'startvm', 'initvm'],
    uninstall: ['startvm', 'vmimport'],
  };

  const STEP_LABELS = {
    install: {
      prepare: '准备环境',
      virtualbox: '安装 VirtualBox',
      vmimage: '下载虚拟机镜像',
      vmimport: '导入虚拟机',
      network: '配置网络',
      startvm: '启动虚拟机',
      initvm: '初始化虚拟机',
    },
    uninstall: {
      startvm: '停止虚拟机',
      vmimport: '删除虚拟机',
    },
  };

  const DEFAULT_PROGRESS_TEXT = '正在安装...';
  const ERROR_LABEL = '发生错误';

  const CONFIRM_DIALOGS = {
    exit: { message: '安装尚未完成，再次打开需要重新初始化，您确定要退出安装吗？', confirmText: '确定' },
    uninstall: { message: '卸载后需要重新安装，请谨慎操作！', confirmText: '确定卸载' },
  };

  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  // Canvas zoom: the smaller ratio, cut (not rounded) to three decimals. Integer arithmetic
  // first so that exact ratios such as 1332/888 do not fall just below their value.
  function computeScale(width, height) {
    const ratio = Math.min((width * 1000) / DESIGN_WIDTH, (height * 1000) / DESIGN_HEIGHT);
    const scale = Math.floor(ratio) / 1000;
    // A window shrunk to nothing would zoom the canvas to zero and lose it.
    return scale > 0 ? scale : 0.001;
  }

  const STEP_TAG = /\[step:([a-z0-9_-]+)\]/i;

  // The step key of the first tag in a log line, lower-cased, or null.
  function parseStepTag(line) {
    const match = STEP_TAG.exec(String(line));
    return match ? match[1].toLowerCase() : null;
  }

  function isErrorLine(line) {
    const text = String(line);
    return text !== '' && (text.includes('错误') || /error/i.test(text));
  }

  function stepOrder(task) {
    return own(STEP_ORDERS, task) ? STEP_ORDERS[task] : STEP_ORDERS.install;
  }

  function stepLabel(task, key) {
    const labels = own(STEP_LABELS, task) ? STEP_LABELS[task] : STEP_LABELS.install;
    if (own(labels, key)) return labels[key];
    if (own(STEP_LABELS.install, key)) return STEP_LABELS.install[key];
    return key;
  }

  // Applies one log line to the step counter. Returns the new {stepIndex, stepLabel} and
  // what the line was: 'step', 'error' or 'other' (the counter never moves back).
  function applyLogLine(progress, task, line) {
    const key = parseStepTag(line);
    if (key !== null) {
      const position = stepOrder(task).indexOf(key);
      const stepIndex = position >= 0 ? Math.max(progress.stepIndex, position + 1) : progress.stepIndex;
      return { kind: 'step', stepIndex, stepLabel: stepLabel(task, key) };
    }
    if (isErrorLine(line)) {
      return { kind: 'error', stepIndex: progress.stepIndex, stepLabel: ERROR_LABEL };
    }
    return { kind: 'other', stepIndex: progress.stepIndex, stepLabel: progress.stepLabel };
  }

  function progressLine(task, stepIndex, label) {
    const text = label || DEFAULT_PROGRESS_TEXT;
    if (stepIndex > 0) return '步骤 ' + stepIndex + '/' + stepOrder(task).length + '：' + text;
    return text;
  }

  function resetLabel(task, given) {
    if (given) return given;
    return task === 'uninstall' ? '正在卸载...' : '正在准备...';
  }

  function timeBase(elapsedMs) {
    return 10 + Math.floor(Math.max(0, elapsedMs) / 1200);
  }

  function stepBase(stepIndex, stepCount) {
    if (stepIndex <= 0 || stepCount <= 0) return 0;
    return Math.floor((stepIndex / stepCount) * 80 + 0.5) + 10;
  }

  // How far into its own share of the bar the current step is, from a byte report: the
  // step's base plus the done fraction of the share, always short of the next step's base.
  function stepShareValue(stepIndex, stepCount, fraction) {
    const base = stepBase(stepIndex, stepCount);
    if (stepIndex <= 0 || stepCount <= 0) return base;
    const next = stepIndex < stepCount ? stepBase(stepIndex + 1, stepCount) : 95;
    const share = Math.max(0, next - 1 - base);
    const done = Math.min(1, Math.max(0, Number(fraction) || 0));
    return base + Math.floor(share * done);
  }

  // The bar's percentage. forced wins (12 at a reset, 100 at a successful end); otherwise
  // the larger of time and step base (moved on by the step's byte fraction), capped at 95,
  // and never below floor (what the bar already shows). Off the progress screen 98+ reads 100.
  function progressValue({ forced, elapsedMs, stepIndex, stepCount, onProgressScreen, stepFraction, floor }) {
    let base;
    if (typeof forced === 'number') {
      base = forced;
    } else {
      const stepValue = stepShareValue(stepIndex, stepCount, stepFraction);
      base = Math.min(95, Math.max(timeBase(elapsedMs), stepValue, Number(floor) || 0));
    }
    const value = !onProgressScreen && base >= 98 ? 100 : base;
    return Math.min(100, Math.max(8, value));
  }

  // ---- byte progress -------------------------------------------------------

  const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

  // "0 B", "512 B", "1.2 KB", "3.4 GB": binary units, one decimal above bytes.
  function formatBytes(bytes) {
    let value = Math.max(0, Number(bytes) || 0);
    let unit = 0;
    while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    if (unit === 0) return Math.floor(value) + ' B';
    // 1023.96 KB would read "1024.0 KB"; it is the next unit's 1.0.
    if (value.toFixed(1) === '1024.0' && unit < BYTE_UNITS.length - 1) return '1.0 ' + BYTE_UNITS[unit + 1];
    return value.toFixed(1) + ' ' + BYTE_UNITS[unit];
  }

  // The time left in words, rounded up to whole minutes: a shorter promise that is broken
  // reads worse than a longer one that is kept.
  function formatTimeLeft(seconds) {
    const s = Math.max(0, Number(seconds) || 0);
    if (s < 60) return '剩余不到 1 分钟';
    const minutes = Math.ceil(s / 60);
    if (minutes < 60) return '剩余约 ' + minutes + ' 分钟';
    const hours = Math.floor(minutes / 60);
    const rest = minutes % 60;
    return '剩余约 ' + hours + ' 小时' + (rest > 0 ? ' ' + rest + ' 分钟' : '');
  }

  const isCount = (value) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

  // A "pipeline-progress" payload (its JSON text, or the object) as
  // {step, bytesDone, bytesTotal|null, bytesPerSecond, secondsLeft|null}; null if unusable.
  function parseProgressEvent(data) {
    let report = data;
    if (typeof data === 'string') {
      try {
        report = JSON.parse(data);
      } catch (err) {
        return null;
      }
    }
    if (!report || typeof report !== 'object' || typeof report.step !== 'string') return null;
    if (!isCount(report.bytesDone)) return null;
    return {
      step: report.step.toLowerCase(),
      bytesDone: report.bytesDone,
      bytesTotal: isCount(report.bytesTotal) ? report.bytesTotal : null,
      bytesPerSecond: isCount(report.bytesPerSecond) ? report.bytesPerSecond : 0,
      secondsLeft: isCount(report.secondsLeft) ? report.secondsLeft : null,
    };
  }

  // The line under the progress line: "已下载 1.2 GB / 3.4 GB · 12.5 MB/s · 剩余约 3 分钟",
  // leaving out what is not known yet.
  function byteProgressText(report) {
    if (!report) return '';
    let text = '已下载 ' + formatBytes(report.bytesDone);
    if (report.bytesTotal !== null) text += ' / ' + formatBytes(Math.max(report.bytesTotal, report.bytesDone));
    if (report.bytesPerSecond > 0) text += ' · ' + formatBytes(report.bytesPerSecond) + '/s';
    if (report.secondsLeft !== null && report.bytesPerSecond > 0) text += ' · ' + formatTimeLeft(report.secondsLeft);
    return text;
  }

  // The done fraction a report gives the current step, or null when it is about another
  // step or its total is unknown.
  function stepFraction(task, stepIndex, report) {
    if (!report || report.bytesTotal === null || report.bytesTotal <= 0) return null;
    if (stepOrder(task)[stepIndex - 1] !== report.step) return null;
    return Math.min(1, report.bytesDone / report.bytesTotal);
  }

  // ---- pre-flight ----------------------------------------------------------

  const PREFLIGHT_DEBOUNCE_MS = 400;
  // How often the form asks again while an error keeps start disabled.
  const PREFLIGHT_RECHECK_MS = 5000;

  // The Preflight answer as the form shows it: errors first, then warnings, each
  // {level, code, message}; blocked while any error stands. Anything unusable is dropped.
  function preflightView(findings) {
    const list = Array.isArray(findings) ? findings : [];
    const usable = list.filter(
      (f) => f && typeof f === 'object' && (f.level === 'error' || f.level === 'warning') && textOf(f.message) !== '',
    );
    const pick = (level) =>
      usable.filter((f) => f.level === level).map((f) => ({ level, code: textOf(f.code), message: textOf(f.message) }));
    const errors = pick('error');
    return { findings: errors.concat(pick('warning')), blocked: errors.length > 0 };
  }

  // The request that RunPipeline and RunUninstall take, from the form's raw field values.
  function buildRequest(fields) {
    const uid = textOf(fields.uid).trim();
    const appPath = textOf(fields.appPath).trim();
    const vmDiskPath = textOf(fields.vmDiskPath).trim();
    const size = textOf(fields.vmDiskSizeGB);
    return {
      uid: uid || '0',
      appPath: appPath || DEFAULT_APP_PATH,
      vmDiskPath: vmDiskPath || DEFAULT_DISK_PATH,
      vmDiskSizeGB: size || DEFAULT_DISK_SIZE,
      preFormatDataDisk: Boolean(fields.preFormatDataDisk),
    };
  }

  function fallbackFormValues() {
    return {
      uid: '',
      appPath: DEFAULT_APP_PATH,
      vmDiskPath: DEFAULT_DISK_PATH,
      vmDiskSizeGB: DEFAULT_DISK_SIZE,
      preFormatDataDisk: false,
    };
  }

  // Form values from GetSavedParams' record; "0" is the service's "no uid".
  function formValuesFromSaved(saved) {
    if (!saved || typeof saved !== 'object') return fallbackFormValues();
    const uid = textOf(saved.uid);
    return {
      uid: uid === '' || uid === '0' ? '' : uid,
      appPath: textOf(saved.appPath) || DEFAULT_APP_PATH,
      vmDiskPath: textOf(saved.vmDiskPath) || DEFAULT_DISK_PATH,
      vmDiskSizeGB: textOf(saved.vmDiskSizeGB) || DEFAULT_DISK_SIZE,
      preFormatDataDisk: saved.preFormatDataDisk === true,
    };
  }

  // The directory whose installation record decides the form's uninstall button.
  function installConfigDir(appPathField) {
    return textOf(appPathField).trim() || DEFAULT_APP_PATH;
  }

  // What the done screen's card shows.
  function summary(fields) {
    return {
      appPath: textOf(fields.appPath).trim() || DEFAULT_APP_PATH,
      vmDiskPath: textOf(fields.vmDiskPath).trim() || DEFAULT_DISK_PATH,
      vmDiskSize: (textOf(fields.vmDiskSizeGB) || DEFAULT_DISK_SIZE) + 'GB',
    };
  }

  function chooserTitle(fieldName) {
    return '选择 ' + fieldName;
  }

  // The default storage directory under a chosen working directory. The separator follows
  // the chosen path (a POSIX host answers with '/'), and a root such as D:\ gets no second one.
  function vmdataUnder(folder) {
    const text = textOf(folder);
    const separator = text.includes('/') && !text.includes('\\') ? '/' : '\\';
    const joint = text.endsWith('\\') || text.endsWith('/') ? '' : separator;
    return text + joint + 'vmdata';
  }

  // Screen a status refresh asks for, or null to leave the screen alone.
  function screenForStatus(status, actionLock, shownScreen) {
    if (actionLock || shownScreen === 'installing') return null;
    return status && status.initDone === 'true' ? 'done' : 'info';
  }

  // What to do with the QR code for a status: caption text and one of
  // 'hide', 'show-cached', 'wait' (a request for this node is in flight) or 'fetch'.
  function qrPlan(status, cache, inFlightNodeId) {
    const nodeId = status && status.nodeId ? String(status.nodeId) : '';
    if (!nodeId) return { caption: '未获取到节点 ID', action: 'hide', nodeId: '' };
    if (cache && cache.nodeId === nodeId && cache.dataUrl) {
      return { caption: nodeId, action: 'show-cached', nodeId };
    }
    if (inFlightNodeId === nodeId) return { caption: nodeId, action: 'wait', nodeId };
    return { caption: nodeId, action: 'fetch', nodeId };
  }

  // The done screen's line about the start at boot from GetAutostart's answer, or null
  // (nothing shown) when the service says nothing of it.
  function autostartLine(answer) {
    const value = typeof answer === 'string' ? answer : '';
    if (value === 'on') return { text: '开机自动启动：已开启', warning: false };
    if (value === 'off') return { text: '开机自动启动：未开启', warning: true };
    if (value.startsWith('error:')) {
      const why = value.slice('error:'.length).trim();
      return { text: '开机自动启动未能开启：' + (why || '原因未知'), warning: true };
    }
    return null;
  }

  function confirmDialog(action) {
    return own(CONFIRM_DIALOGS, action) ? CONFIRM_DIALOGS[action] : null;
  }

  // A shell without a native dialog answers {"showInPage": true, ...}; the page draws it.
  function wantsInPageDialog(result) {
    return Boolean(result) && typeof result === 'object' && result.showInPage === true;
  }

  function errorText(error) {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return textOf(error);
  }

  // The failed run's message: what to do first, then the exact error for support. Without
  // advice (an older service, a failed lookup) the error alone, as before.
  function failureMessage(advice, details) {
    const usable =
      advice && typeof advice === 'object' && textOf(advice.headline) !== '' && textOf(advice.advice) !== '';
    if (!usable) return { text: details, headline: '', advice: '', details: '' };
    const headline = textOf(advice.headline);
    const what = textOf(advice.advice);
    return {
      text: headline + '\n' + what + '\n\n详细信息：\n' + details,
      headline,
      advice: what,
      details,
    };
  }

  return {
    DEFAULT_APP_PATH,
    DEFAULT_DISK_PATH,
    DEFAULT_DISK_SIZE,
    DESIGN_WIDTH,
    DESIGN_HEIGHT,
    STATUS_POLL_MS,
    STEP_ORDERS,
    STEP_LABELS,
    DEFAULT_PROGRESS_TEXT,
    computeScale,
    parseStepTag,
    isErrorLine,
    stepOrder,
    stepLabel,
    applyLogLine,
    progressLine,
    resetLabel,
    timeBase,
    stepBase,
    progressValue,
    stepShareValue,
    formatBytes,
    formatTimeLeft,
    parseProgressEvent,
    byteProgressText,
    stepFraction,
    PREFLIGHT_DEBOUNCE_MS,
    PREFLIGHT_RECHECK_MS,
    preflightView,
    buildRequest,
    fallbackFormValues,
    formValuesFromSaved,
    installConfigDir,
    summary,
    chooserTitle,
    vmdataUnder,
    screenForStatus,
    qrPlan,
    autostartLine,
    confirmDialog,
    wantsInPageDialog,
    errorText,
    failureMessage,
  };
});
