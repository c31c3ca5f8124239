// Desktop bridge of the Teliv shell.
//
// Runs at the start of every document of a shell window, before the page's own scripts, right after
// the lines that set window.__TL_PANEL_URL (and, in the main window, window.__TL_BOOT_LANG).
// Three independent parts, each in its own scope, sharing nothing but page globals:
//   1. speech bridge: answers the platform's "teliv.tts.*" postMessage protocol;
//   2. panel guard: sends the window back to its panel when it lands on the launcher entry page;
//   3. installer bridge: answers the Dovrel panel's "telivDovrel" protocol.
// The shell's commands are reached through window.__TETHER__.core.invoke, which resolves with the
// command's JSON result or rejects with its error text. Nothing here may throw into the page.

// ---------------------------------------------------------------------------------------------
// 1. Speech bridge
(function () {
  "use strict";

  if (window.__TELIV_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__TELIV_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__TELIV_DESKTOP__ = true;

  const PLATFORM_DOMAIN = "teliv.com";
  const MAX_TEXT = 400;
  const TYPE_PREFIX = "teliv.tts.";
  const DEFAULT_LANG = "fa-IR";

  let probed = false;
  let available = false;

  // The command's promise, or undefined when the page API is missing or the call throws.
  function invoke(command, args) {
    try {
      const api = window.__TETHER__;
      if (api && api.core && typeof api.core.invoke === "function") {
        return api.core.invoke(command, args);
      }
    } catch (e) {
      // A throwing invoke counts as no answer.
    }
    return undefined;
  }

  // Fire and forget: the outcome is not observed, but a rejection must not surface as unhandled.
  function ignoreOutcome(result) {
    try {
      if (result && typeof result.then === "function") result.then(undefined, function () {});
    } catch (e) {
      // nothing to do
    }
  }

  function isTrustedOrigin(origin) {
    try {
      if (origin === window.location.origin) return true;
    } catch (e) {
      // no readable own origin: only the host rule below can trust
    }
    let host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN) ||
           host === "localhost" || host === "127.0.0.1";
  }

  // Asks the shell once per document whether it can speak; later calls answer the current flag.
  function probeNativeTts() {
    if (probed) return Promise.resolve(available);
    probed = true;
    const pending = invoke("tts_available", {});
    if (!pending || typeof pending.then !== "function") {
      available = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(pending).then(
      function (result) { available = !!result; return available; },
      function () { available = false; return false; });
  }

  // First MAX_TEXT UTF-16 code units, then trimmed. A cut never leaves half of a surrogate pair
  // behind: a lone surrogate is not valid Unicode and the shell could not decode the arguments.
  function speakableText(text) {
    if (typeof text !== "string") return "";
    let kept = text.slice(0, MAX_TEXT);
    if (text.length > MAX_TEXT) {
      const last = kept.charCodeAt(kept.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) kept = kept.slice(0, -1);
    }
    return kept.trim();
  }

  function speechRate(rate) {
    return typeof rate === "number" && rate > 0 && rate <= 2 ? rate : 1.0;
  }

  function speak(data) {
    const text = speakableText(data.text);
    if (!text) return;
    const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    const rate = speechRate(data.rate);
    probeNativeTts().then(function (ok) {
      if (ok) ignoreOutcome(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
    });
  }

  function stop() {
    if (available) ignoreOutcome(invoke("tts_stop", {}));
  }

  function ping(event) {
    const origin = event.origin;
    const sender = event.source || window;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        sender.postMessage({ type: "teliv.tts.pong" }, origin === "null" ? "*" : origin);
      } catch (e) {
        // the sender went away or refused the origin
      }
    });
  }

  function onMessage(event) {
    try {
      const data = event && event.data;
      if (!data || typeof data.type !== "string" || !data.type.startsWith(TYPE_PREFIX)) return;
      if (!isTrustedOrigin(event.origin)) return;
      switch (data.type) {
        case "teliv.tts.speak": speak(data); break;
        case "teliv.tts.stop": stop(); break;
        case "teliv.tts.ping": ping(event); break;
        default: break;
      }
    } catch (e) {
      // never break the page
    }
  }

  try {
    window.addEventListener("message", onMessage);
  } catch (e) {
    // no event target: nothing to answer
  }
})();

// ---------------------------------------------------------------------------------------------
// 2. Panel guard
(function () {
  "use strict";

  const KEEP_PARAMS = ["auth", "next", "redirect", "share", "teliv_sso", "signin", "login", "ticket"];
  const LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  const BROWSER_PANEL = "/app/browser";
  const BOUNCE_KEY = "teliv.scope.bounce";
  const MAX_BOUNCES = 3;
  const BOUNCE_WINDOW_MS = 15000;
  const MAX_FALLBACK_BOUNCES = 2;
  // Without sessionStorage the fallback count also lives in window.name (see fallbackBounce).
  const NAME_MARK = "teliv.scope.bounce=";

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(path) {
    return LAUNCHER_PATHS.indexOf(path) !== -1;
  }

  function hasKeepParam(url) {
    return KEEP_PARAMS.some(function (name) { return url.searchParams.has(name); });
  }

  // "/app/<name>" of the start address, or "" when it names no panel.
  function panelPath(start) {
    const match = /^\/app\/([^/]+)/.exec(start.pathname);
    return match ? "/app/" + match[1] : "";
  }

  // Where to send a window that shows `hereText`, or "" to leave it alone.
  function scopeTarget(startText, hereText, referrerText) {
    const start = parseUrl(startText);
    const here = parseUrl(hereText);
    if (!start || !here) return "";
    // Opaque origins ("null") are never the same origin as anything.
    if (start.origin === "null" || here.origin !== start.origin) return "";
    const own = panelPath(start);
    if (!own || own === BROWSER_PANEL) return "";
    const path = here.pathname;
    if (path === own || path.startsWith(own + "/")) return "";
    if (hasKeepParam(here)) return "";
    if (isLauncherEntry(path)) return start.href;
    if (referrerText) {
      const referrer = parseUrl(referrerText);
      if (referrer && referrer.origin === start.origin && isLauncherEntry(referrer.pathname)) {
        return start.href;
      }
    }
    return "";
  }

  // Bounces counted within the window; throws when sessionStorage is unusable or holds no JSON.
  function storedBounceCount(storage, now) {
    const raw = storage.getItem(BOUNCE_KEY);
    if (raw === null) return 0;
    const record = JSON.parse(raw);
    if (record && typeof record === "object" && typeof record.t === "number" &&
        now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
      return Math.trunc(record.n);
    }
    return 0;
  }

  // The decimal count after the first "?tlb=" or "&tlb=" of the address, 0 when there is none.
  function addressBounceCount(address) {
    const match = /[?&]tlb=(\d*)/.exec(address);
    const seen = match ? parseInt(match[1], 10) : 0;
    return isNaN(seen) ? 0 : seen;
  }

  // Sets tlb in the query, keeping every other parameter byte for byte.
  function withBounceParam(address, count) {
    const url = new URL(address);
    const pairs = url.search.replace(/^\?/, "").split("&").filter(function (pair) {
      return pair !== "" && pair.split("=")[0] !== "tlb";
    });
    pairs.push("tlb=" + count);
    url.search = "?" + pairs.join("&");
    return url.href;
  }

  // window.name survives same-origin navigations, even redirects that drop the tlb parameter.
  // It is used only when it is empty or already holds our mark, so a page's own name is kept.
  function nameBounceCount(now) {
    const name = String(window.name || "");
    if (!name.startsWith(NAME_MARK)) return name === "" ? 0 : -1;
    try {
      const record = JSON.parse(name.slice(NAME_MARK.length));
      if (record && typeof record.n === "number" && typeof record.t === "number" &&
          now - record.t < BOUNCE_WINDOW_MS) {
        return Math.trunc(record.n);
      }
    } catch (e) {
      // a damaged mark counts as none
    }
    return 0;
  }

  function clearStaleNameMark(now) {
    try {
      if (String(window.name || "").startsWith(NAME_MARK) && nameBounceCount(now) === 0) {
        window.name = "";
      }
    } catch (e) {
      // name not writable: nothing to clean
    }
  }

  function fallbackBounce(target, here, now) {
    try {
      const nameCount = nameBounceCount(now);
      const seen = Math.max(addressBounceCount(here), nameCount);
      if (seen >= MAX_FALLBACK_BOUNCES) return;
      if (nameCount >= 0) {
        try {
          window.name = NAME_MARK + JSON.stringify({ n: seen + 1, t: now });
        } catch (e) {
          // the address count alone still applies
        }
      }
      window.location.replace(withBounceParam(target, seen + 1));
    } catch (e) {
      // leave the window where it is
    }
  }

  function bounce(target, here) {
    const now = Date.now();
    try {
      const storage = window.sessionStorage;
      const count = storedBounceCount(storage, now);
      if (count >= MAX_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    } catch (e) {
      fallbackBounce(target, here, now);
      return;
    }
    window.location.replace(target);
  }

  function documentReferrer() {
    try {
      const referrer = window.document.referrer;
      return referrer ? String(referrer) : "";
    } catch (e) {
      return "";
    }
  }

  if (window.__TL_SCOPE_GUARD__) return;
  window.__TL_SCOPE_GUARD__ = true;
  window.__tlScopeTarget = scopeTarget;

  try {
    if (window.top !== window) return;
    clearStaleNameMark(Date.now());
    const start = window.__TL_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    const here = String(window.location.href);
    const target = scopeTarget(start, here, documentReferrer());
    if (target) bounce(target, here);
  } catch (e) {
    // the guard never breaks a page
  }
})();

// ---------------------------------------------------------------------------------------------
// 3. Installer bridge of the Dovrel panel
(function () {
  "use strict";

  const PLATFORM_DOMAIN = "teliv.com";
  const PAGE_PATH = /^\/app\/dovrel-desktop(\/|$)/;
  const PROGRESS_INTERVAL_MS = 500;
  const CHUNK_BYTES = 2 * 1024 * 1024;
  const SIZE_TOLERANCE = 4096;
  const BASE64_SLICE = 32768;

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }
  const PLATFORM_ADDRESS =
      new RegExp("^https://([a-z0-9-]+\\.)*" + escapeRegExp(PLATFORM_DOMAIN) + "/", "i");

  let ownOrigin;
  try {
    if (!PAGE_PATH.test(String(window.location.pathname))) return;
    if (!window.__TETHER__ && !window.__TETHER_INTERNALS__) return;
    ownOrigin = String(window.location.origin);
  } catch (e) {
    return;
  }

  // key -> { key, cancelled, controller, state, finished }. At most one job runs at a time, since
  // the shell holds a single Dovrel download.
  const jobs = new Map();
  // Settles once the shell has dropped the last failed job's partial download.
  let teardown = Promise.resolve();

  function inv(command, args) {
    const payload = args || {};
    try {
      const api = window.__TETHER__;
      if (api && api.core && typeof api.core.invoke === "function") {
        return Promise.resolve(api.core.invoke(command, payload));
      }
      const internals = window.__TETHER_INTERNALS__;
      if (internals && typeof internals.invoke === "function") {
        return Promise.resolve(internals.invoke(command, payload));
      }
    } catch (e) {
      return Promise.reject(e);
    }
    return Promise.reject(new Error("no shell"));
  }

  function reply(fields) {
    try {
      window.postMessage(Object.assign({ telivDovrelReply: 1 }, fields), ownOrigin);
    } catch (e) {
      // nowhere to answer
    }
  }

  function errorText(error) {
    if (error && typeof error === "object" && error.message) return String(error.message);
    return String(error);
  }

  function postState(key, state, extra) {
    reply(Object.assign({ op: "state", key: key, state: state }, extra || {}));
  }

  function isPlatformAddress(url) {
    return PLATFORM_ADDRESS.test(url);
  }

  // Last path piece of the address, percent-decoded; a piece that is not valid percent-encoding is
  // kept as it is (the shell cleans every name it is given).
  function installerFileName(url, key) {
    const path = url.split(/[?#]/)[0];
    const piece = path.slice(path.lastIndexOf("/") + 1);
    if (!piece) return String(key) + ".exe";
    try {
      return decodeURIComponent(piece);
    } catch (e) {
      return piece;
    }
  }

  // Standard base64 of the bytes. The binary text is built in slices so that no single
  // String.fromCharCode call gets more arguments than the engine allows.
  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_SLICE));
    }
    return btoa(binary);
  }

  function joinChunks(chunks, size) {
    const joined = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) {
      joined.set(chunk, offset);
      offset += chunk.byteLength;
    }
    return joined;
  }

  function newAbortController() {
    try {
      return typeof AbortController === "function" ? new AbortController() : null;
    } catch (e) {
      return null;
    }
  }

  function abortDownload(job) {
    try {
      if (job.controller) job.controller.abort();
    } catch (e) {
      // already settled
    }
  }

  function runningJob() {
    const next = jobs.values().next();
    return next.done ? null : next.value;
  }

  function enterJob(key) {
    const job = { key: key, cancelled: false, controller: newAbortController(), state: "" };
    job.finished = new Promise(function (resolve) { job.finish = resolve; });
    jobs.set(key, job);
    return job;
  }

  function removeJob(job) {
    if (jobs.get(job.key) === job) jobs.delete(job.key);
  }

  function jobState(job, state, extra) {
    job.state = state;
    postState(job.key, state, extra);
  }

  function failJob(job, error) {
    const cancelled = job.cancelled;
    removeJob(job);
    abortDownload(job);
    teardown = inv("teliv_dovrel_cancel", {}).then(function () {}, function () {});
    jobState(job, cancelled ? "cancelled" : "failed", { reason: errorText(error) });
  }

  // Reads the body, reports progress and streams it to the shell in chunks. Answers the byte count.
  async function streamBody(job, body, total, startedAt) {
    const reader = body.getReader();
    let buffered = [];
    let bufferedSize = 0;
    let received = 0;
    let lastReportAt = startedAt;
    let sinceReport = 0;

    async function sendBuffer() {
      if (bufferedSize === 0) return;
      const bytes = joinChunks(buffered, bufferedSize);
      buffered = [];
      bufferedSize = 0;
      await inv("teliv_dovrel_chunk", { data: toBase64(bytes) });
    }

    try {
      for (;;) {
        const read = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (read.done) {
          await sendBuffer();
          return received;
        }
        const chunk = read.value;
        received += chunk.byteLength;
        sinceReport += chunk.byteLength;
        const now = Date.now();
        const elapsed = now - lastReportAt;
        if (elapsed >= PROGRESS_INTERVAL_MS) {
          reply({ op: "progress", key: job.key, received: received, total: total,
                  rate: sinceReport * 1000 / elapsed });
          lastReportAt = now;
          sinceReport = 0;
        }
        // A read may hold the whole body when it was already at hand: it is buffered in pieces
        // of at most CHUNK_BYTES, so that no chunk call grows with the size of one read.
        for (let at = 0; at < chunk.byteLength; at += CHUNK_BYTES) {
          const piece = chunk.subarray(at, at + CHUNK_BYTES);
          buffered.push(piece);
          bufferedSize += piece.byteLength;
          if (bufferedSize >= CHUNK_BYTES) await sendBuffer();
        }
      }
    } catch (error) {
      // Stop the transfer; the job has failed either way.
      try {
        reader.cancel().catch(function () {});
      } catch (e) {
        // already closed
      }
      throw error;
    }
  }

  function expectedTotal(response, size) {
    const length = Number(response.headers && response.headers.get("content-length"));
    if (length && isFinite(length)) return length;
    return size ? size : 0;
  }

  async function runJob(m, key, url) {
    const job = enterJob(key);
    let result;
    try {
      const filename = installerFileName(url, key);
      jobState(job, "downloading");
      const response = await window.fetch(url, {
        credentials: "include",
        signal: job.controller ? job.controller.signal : undefined,
      });
      if (response.status < 200 || response.status > 299 || !response.body) {
        throw new Error("download " + response.status);
      }
      const startedAt = Date.now();
      const total = expectedTotal(response, m.size);
      await teardown;
      await inv("teliv_dovrel_begin", { filename: filename, total: total ? total : null });
      const received = await streamBody(job, response.body, total, startedAt);
      reply({ op: "progress", key: key, received: received, total: total ? total : received,
              rate: 0 });
      jobState(job, "verifying");
      if (m.size && Math.abs(received - m.size) > SIZE_TOLERANCE) {
        throw new Error("size differs from the catalogue");
      }
      jobState(job, "installing");
      result = await inv("teliv_dovrel_install", { kind: m.kind ? m.kind : null });
    } catch (error) {
      failJob(job, error);
      job.finish();
      return;
    }
    removeJob(job);
    if (result && result.exit === 0) {
      jobState(job, "installed", { path: typeof result.path === "string" ? result.path : "" });
    } else {
      const code = result && result.exit !== undefined ? result.exit : "?";
      jobState(job, "failed", { reason: "installer exit " + code });
    }
    job.finish();
  }

  // The shell holds one Dovrel download, so installs never overlap: a request for the running key
  // is answered with that job's current state, one for another key with "busy". A job that is
  // being cancelled is waited for first.
  async function install(m) {
    const key = m.key;
    const url = m.url == null ? "" : String(m.url);
    if (!isPlatformAddress(url)) {
      postState(key, "failed", { reason: "not a Teliv address" });
      return;
    }
    for (let running = runningJob(); running; running = runningJob()) {
      if (!running.cancelled) {
        if (running.key === key) postState(key, running.state);
        else postState(key, "failed", { reason: "busy" });
        return;
      }
      await running.finished;
    }
    await runJob(m, key, url);
  }

  function cancel(m) {
    const job = jobs.get(m.key);
    if (!job) return;
    job.cancelled = true;
    abortDownload(job);
  }

  function listInstalled(m) {
    inv("teliv_dovrel_installed", {}).then(
      function (apps) { reply({ op: "installed", id: m.id, apps: Array.isArray(apps) ? apps : [] }); },
      function () { reply({ op: "installed", id: m.id, apps: [] }); });
  }

  function launch(m) {
    const path = m.path == null ? "" : String(m.path);
    inv("teliv_dovrel_launch", { path: path }).then(
      function () { reply({ op: "launched", id: m.id }); },
      function (error) { reply({ op: "launched", id: m.id, error: errorText(error) }); });
  }

  function onMessage(event) {
    try {
      if (!event || event.source !== window) return;
      const m = event.data;
      if (!m || typeof m !== "object" || m.telivDovrel !== 1) return;
      switch (m.op) {
        case "hello": reply({ op: "hello", ok: true }); break;
        case "installed": listInstalled(m); break;
        case "launch": launch(m); break;
        case "cancel": cancel(m); break;
        case "install": install(m).catch(function () {}); break;
        default: break;
      }
    } catch (e) {
      // never break the page
    }
  }

  try {
    window.addEventListener("message", onMessage);
    reply({ op: "hello", ok: true });
  } catch (e) {
    // no event target: the bridge stays silent
  }
})();
