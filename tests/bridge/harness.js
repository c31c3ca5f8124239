"use strict";
// A small stand-in for one document of a shell window: runs the desktop bridge script in a vm
// context whose global is a fake window with location, sessionStorage, postMessage, fetch and the
// framework's page API object. Everything the script does is recorded for the tests to inspect.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT_PATH = process.env.TELIV_BRIDGE_SCRIPT ||
    path.join(__dirname, "..", "..", "bridge", "desktop-bridge.js");
const DOMAIN = process.env.TELIV_DOMAIN || "teliv.com";
const SCRIPT = fs.readFileSync(SCRIPT_PATH, "utf8");

const PANEL_URL = `https://app.${DOMAIN}/app/vantoris?standalone=1&sv=1.0.0.10`;
const APP_ORIGIN = `https://app.${DOMAIN}`;

class FakeStorage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
  removeItem(key) { this.items.delete(key); }
}

// A window of another document (a frame or an opener) that only records what is posted to it.
class OtherWindow {
  constructor() { this.posted = []; }
  postMessage(data, targetOrigin) { this.posted.push({ data: structuredClone(data), targetOrigin }); }
}

function nextTurn() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Runs event-loop turns until `predicate` holds; fails after a bounded number of turns.
async function waitFor(predicate, what = "condition", maxTurns = 2000) {
  for (let i = 0; i < maxTurns; ++i) {
    if (predicate()) return;
    await nextTurn();
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Lets every pending promise chain and posted message run out.
async function settle(turns = 50) {
  for (let i = 0; i < turns; ++i) await nextTurn();
}

// options:
//   href            the document's address (default: the panel address)
//   referrer        document.referrer
//   panelUrl        window.__TL_PANEL_URL (undefined leaves it unset; default PANEL_URL)
//   commands        { name: (args) => value | Promise } answering invoke; unknown commands reject
//   tether          false: no window.__TETHER__
//   internals       true: a window.__TETHER_INTERNALS__ that answers the same commands
//   storage         a FakeStorage, or "blocked" for a sessionStorage getter that throws
//   name            window.name at the start of the document
//   frame           true: window.top is another window
//   fetch           (url, init) => Promise<response>
//   now             start of the fake clock (ms)
function createPage(options = {}) {
  const href = options.href || PANEL_URL;
  const url = new URL(href);
  const page = {
    calls: [],
    navigations: [],
    ownPosts: [],
    listeners: [],
    now: options.now === undefined ? 1_700_000_000_000 : options.now,
    commands: options.commands || {},
  };

  const window = {};
  window.window = window;
  window.self = window;
  window.top = options.frame ? new OtherWindow() : window;
  window.name = options.name || "";
  window.location = {
    href: url.href,
    origin: url.origin,
    protocol: url.protocol,
    host: url.host,
    hostname: url.hostname,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    replace(address) { page.navigations.push(String(address)); },
  };
  window.document = { referrer: options.referrer || "" };

  if (options.storage === "blocked") {
    Object.defineProperty(window, "sessionStorage", {
      get() { throw new Error("SecurityError: storage is blocked"); },
    });
  } else {
    window.sessionStorage = options.storage || new FakeStorage();
  }

  window.addEventListener = (type, handler) => {
    if (type === "message") page.listeners.push(handler);
  };
  // Posting to the own window: recorded, then delivered a turn later like a real message event.
  window.postMessage = (data, targetOrigin) => {
    const copy = structuredClone(data);
    page.ownPosts.push({ data: copy, targetOrigin });
    if (targetOrigin !== "*" && targetOrigin !== url.origin) return;
    setImmediate(() => page.dispatch(structuredClone(data), { origin: url.origin, source: self }));
  };

  function answer(command, args) {
    page.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    const handler = page.commands[command];
    if (!handler) return Promise.reject(`unknown command ${command}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  if (options.tether !== false) window.__TETHER__ = { core: { invoke: answer }, event: {} };
  if (options.internals) window.__TETHER_INTERNALS__ = { invoke: answer };
  if (options.panelUrl !== undefined) {
    if (options.panelUrl !== null) window.__TL_PANEL_URL = options.panelUrl;
  } else {
    window.__TL_PANEL_URL = PANEL_URL;
  }

  window.URL = URL;
  window.Date = { now: () => page.now };
  window.btoa = btoa;
  window.AbortController = AbortController;
  window.fetch = options.fetch || (() => Promise.reject(new TypeError("no network")));

  const context = vm.createContext(window);
  page.window = window;
  // Inside the context the sandbox is seen as the context's global proxy: that is the object the
  // script compares event sources with.
  const self = vm.runInContext("globalThis", context);
  page.self = self;

  page.run = () => vm.runInContext(SCRIPT, context, { filename: SCRIPT_PATH });
  page.dispatch = (data, { origin = url.origin, source = self } = {}) => {
    for (const listener of page.listeners.slice()) listener({ data, origin, source });
  };
  page.commandsCalled = () => page.calls.map((c) => c.command);
  page.callsOf = (command) => page.calls.filter((c) => c.command === command);
  return page;
}

// A fetch that serves one body as a real ReadableStream of the given pieces. `onRead` runs before
// each piece is handed out (to move the fake clock or to hold the read); abort errors the stream.
function fakeFetch({ status = 200, headers = {}, pieces = [], noBody = false, onRead,
                     onRequest } = {}) {
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  return (address, init = {}) => {
    if (onRequest) onRequest(address, init);
    const signal = init.signal;
    const abortError = () => new DOMException("The operation was aborted.", "AbortError");
    if (signal && signal.aborted) return Promise.reject(abortError());
    let index = 0;
    let streamController;
    const body = noBody ? null : new ReadableStream({
      start(controller) { streamController = controller; },
      async pull(controller) {
        if (onRead) await onRead(index);
        if (signal && signal.aborted) return;
        if (index >= pieces.length) {
          controller.close();
          return;
        }
        controller.enqueue(pieces[index++]);
      },
    }, { highWaterMark: 0 });
    if (signal) {
      signal.addEventListener("abort", () => {
        try { streamController.error(abortError()); } catch (e) { /* closed */ }
      });
    }
    return Promise.resolve({
      status,
      ok: status >= 200 && status <= 299,
      headers: { get: (name) => (lower[name.toLowerCase()] ?? null) },
      body,
    });
  };
}

// `count` bytes of a recognisable pattern.
function patternBytes(count, seed = 7) {
  const bytes = new Uint8Array(count);
  for (let i = 0; i < count; ++i) bytes[i] = (i * 31 + seed + (i >> 11)) & 0xff;
  return bytes;
}

function splitBytes(bytes, pieceSize) {
  const pieces = [];
  for (let i = 0; i < bytes.length; i += pieceSize) pieces.push(bytes.subarray(i, i + pieceSize));
  return pieces;
}

module.exports = {
  APP_ORIGIN, DOMAIN, FakeStorage, OtherWindow, PANEL_URL, SCRIPT, SCRIPT_PATH,
  createPage, fakeFetch, nextTurn, patternBytes, settle, splitBytes, waitFor,
};
