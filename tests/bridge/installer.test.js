"use strict";
// Installer bridge of the Dovrel panel: activation, requests, install jobs and chunked transfer.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  APP_ORIGIN, DOMAIN, OtherWindow, createPage, fakeFetch, patternBytes, settle, splitBytes, waitFor,
} = require("./harness.js");

const DOVREL_PAGE = `${APP_ORIGIN}/app/dovrel-desktop`;
const MiB = 1024 * 1024;
const INSTALLER_URL = `https://cdn.${DOMAIN}/dovrel/Dovrel-Setup.exe`;

// The shell's side of the Dovrel commands, kept as simple as the page side needs.
class FakeShell {
  constructor() {
    this.slot = null;
    this.chunkSizes = [];
    this.chunkTexts = [];
    this.installed = [];
    this.exit = 0;
    this.overrides = {};
  }

  commands() {
    const own = {
      teliv_dovrel_begin: ({ filename, total }) => {
        this.slot = { filename, total, parts: [] };
        return `/tmp/teliv-dovrel/${filename}`;
      },
      teliv_dovrel_chunk: ({ data }) => {
        if (!this.slot) throw "no download in progress";
        const bytes = Buffer.from(data, "base64");
        this.chunkTexts.push(data);
        this.chunkSizes.push(bytes.length);
        this.slot.parts.push(bytes);
        return this.received();
      },
      teliv_dovrel_cancel: () => {
        this.slot = null;
        return null;
      },
      teliv_dovrel_install: () => {
        if (!this.slot) throw "no download in progress";
        this.installed.push({ filename: this.slot.filename, bytes: Buffer.concat(this.slot.parts) });
        this.slot = null;
        return { exit: this.exit };
      },
      teliv_dovrel_installed: () => [{ key: "Dovrel", name: "Dovrel", version: "2.1", location: "C:\\Teliv", icon: "" }],
      teliv_dovrel_launch: () => null,
    };
    const merged = {};
    for (const name of Object.keys(own)) {
      merged[name] = (args) => (this.overrides[name] ? this.overrides[name](args, own[name]) : own[name](args));
    }
    return merged;
  }

  received() {
    return this.slot.parts.reduce((sum, part) => sum + part.length, 0);
  }
}

function dovrelPage({ shell = new FakeShell(), href = DOVREL_PAGE, fetch, ...options } = {}) {
  const page = createPage({ href, commands: shell.commands(), fetch, ...options });
  page.shell = shell;
  page.run();
  return page;
}

function replies(page) {
  return page.ownPosts.filter((p) => p.data && p.data.telivDovrelReply === 1).map((p) => p.data);
}

function jobMessages(page, key) {
  return replies(page).filter((r) => r.key === key);
}

function states(page, key) {
  return jobMessages(page, key).filter((r) => r.op === "state").map((r) =>
    (r.reason !== undefined ? `${r.state}: ${r.reason}` : r.state));
}

function lastState(page, key) {
  const all = states(page, key);
  return all[all.length - 1];
}

function isFinal(state) {
  return state !== undefined && /^(installed|failed|cancelled)/.test(state);
}

function request(page, fields) {
  page.dispatch({ telivDovrel: 1, ...fields });
}

async function install(page, fields) {
  request(page, { op: "install", ...fields });
  await waitFor(() => isFinal(lastState(page, fields.key)), `the end of job ${fields.key}`);
}

function deferred() {
  let resolve;
  const promise = new Promise((res) => { resolve = res; });
  return { promise, resolve };
}

test("activation by path and page API", async (t) => {
  const cases = [
    ["/app/dovrel-desktop", {}, true],
    ["/app/dovrel-desktop/", {}, true],
    ["/app/dovrel-desktop/apps/x?y=1", {}, true],
    ["/app/dovrel-desktopx", {}, false],
    ["/app/Dovrel-desktop", {}, false],
    ["/x/app/dovrel-desktop", {}, false],
    ["/app/vantoris", {}, false],
    ["/app/dovrel-desktop", { tether: false }, false],
    ["/app/dovrel-desktop", { tether: false, internals: true }, true],
    ["/app/dovrel-desktop", { frame: true }, true],
  ];
  for (const [path, options, active] of cases) {
    await t.test(`${path} ${JSON.stringify(options)}`, async () => {
      const page = dovrelPage({ href: `${APP_ORIGIN}${path}`, ...options });
      const hello = { telivDovrelReply: 1, op: "hello", ok: true };
      assert.deepEqual(page.ownPosts, active ? [{ data: hello, targetOrigin: APP_ORIGIN }] : []);
      request(page, { op: "hello" });
      await settle();
      assert.equal(replies(page).length, active ? 2 : 0);
    });
  }
});

test("the reply object starts with telivDovrelReply", () => {
  const page = dovrelPage();
  assert.deepEqual(Object.keys(page.ownPosts[0].data), ["telivDovrelReply", "op", "ok"]);
});

test("requests from other windows or with a text marker are ignored", async () => {
  const page = dovrelPage();
  page.dispatch({ telivDovrel: 1, op: "hello" }, { source: new OtherWindow() });
  page.dispatch({ telivDovrel: 1, op: "hello" }, { source: null });
  page.dispatch({ telivDovrel: "1", op: "hello" });
  page.dispatch({ telivDovrel: true, op: "hello" });
  page.dispatch({ op: "hello" });
  page.dispatch(null);
  page.dispatch("telivDovrel");
  request(page, { op: "unknown" });
  request(page, { op: "installing" });
  await settle();
  assert.equal(replies(page).length, 1, "only the unasked hello");
  assert.deepEqual(page.calls, []);
});

test("installed lists the apps, or an empty array", async (t) => {
  const apps = [{ key: "Dovrel", name: "Dovrel", version: "2.1", location: "C:\\Teliv", icon: "" }];
  const cases = [
    ["list", () => apps, apps],
    ["empty list", () => [], []],
    ["null", () => null, []],
    ["failure", () => Promise.reject("powershell failed"), []],
  ];
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      const shell = new FakeShell();
      shell.overrides.teliv_dovrel_installed = answer;
      const page = dovrelPage({ shell });
      request(page, { op: "installed", id: 7 });
      await settle();
      assert.deepEqual(page.calls, [{ command: "teliv_dovrel_installed", args: {} }]);
      assert.deepEqual(replies(page).slice(1), [{ telivDovrelReply: 1, op: "installed", id: 7, apps: expected }]);
    });
  }
});

test("launch passes the path and tells the outcome", async () => {
  const shell = new FakeShell();
  shell.overrides.teliv_dovrel_launch = ({ path }) => {
    if (path === "C:\\Other\\x.exe") throw "not a Teliv program";
    return null;
  };
  const page = dovrelPage({ shell });
  request(page, { op: "launch", id: "a", path: "C:\\Teliv\\Dovrel.exe" });
  request(page, { op: "launch", id: "b", path: "C:\\Other\\x.exe" });
  request(page, { op: "launch", id: "c" });
  await settle();
  assert.deepEqual(page.calls.map((c) => c.args), [
    { path: "C:\\Teliv\\Dovrel.exe" }, { path: "C:\\Other\\x.exe" }, { path: "" },
  ]);
  assert.deepEqual(replies(page).slice(1), [
    { telivDovrelReply: 1, op: "launched", id: "a" },
    { telivDovrelReply: 1, op: "launched", id: "b", error: "not a Teliv program" },
    { telivDovrelReply: 1, op: "launched", id: "c" },
  ]);
});

test("the internal page object serves when the page API is gone; neither gives \"no shell\"", async () => {
  const page = dovrelPage({ internals: true });
  delete page.window.__TETHER__;
  request(page, { op: "launch", id: 1, path: "C:\\Teliv" });
  await settle();
  assert.deepEqual(page.commandsCalled(), ["teliv_dovrel_launch"]);
  delete page.window.__TETHER_INTERNALS__;
  request(page, { op: "launch", id: 2, path: "C:\\Teliv" });
  await settle();
  assert.deepEqual(replies(page).slice(-1), [{ telivDovrelReply: 1, op: "launched", id: 2, error: "no shell" }]);
});

test("address test", async (t) => {
  const ok = (body) => fakeFetch({ headers: { "content-length": String(body.length) }, pieces: [body] });
  const cases = [
    [`https://${DOMAIN}/x.exe`, true],
    [`https://cdn.${DOMAIN}/x.exe`, true],
    [`https://a-b.c1.${DOMAIN}/dl/x.exe`, true],
    [`HTTPS://CDN.${DOMAIN.toUpperCase()}/x.exe`, true],
    [`http://cdn.${DOMAIN}/x.exe`, false],
    [`https://evil${DOMAIN}/x.exe`, false],
    [`https://${DOMAIN}.evil.net/x.exe`, false],
    [`https://cdn.${DOMAIN}:443/x.exe`, false],
    [`https://user@${DOMAIN}/x.exe`, false],
    [`https://a_b.${DOMAIN}/x.exe`, false],
    [`https://${DOMAIN}`, false],
    [`https://${DOMAIN}?x=/`, false],
    [` https://${DOMAIN}/x.exe`, false],
    ["", false],
    [undefined, false],
  ];
  for (const [url, accepted] of cases) {
    await t.test(String(url), async () => {
      const fetched = [];
      const body = patternBytes(10);
      const page = dovrelPage({ fetch: (u, init) => { fetched.push(u); return ok(body)(u, init); } });
      const fields = { key: "k" };
      if (url !== undefined) fields.url = url;
      await install(page, fields);
      if (accepted) {
        assert.deepEqual(states(page, "k"), ["downloading", "verifying", "installing", "installed"]);
        assert.deepEqual(fetched, [url]);
      } else {
        assert.deepEqual(states(page, "k"), ["failed: not a Teliv address"]);
        assert.deepEqual(fetched, []);
        assert.deepEqual(page.calls, []);
      }
    });
  }
});

test("file name from the address", async (t) => {
  const base = `https://cdn.${DOMAIN}`;
  const cases = [
    [`${base}/dl/Setup%20App.exe?token=a/b.msi`, "Setup App.exe"],
    [`${base}/dl/`, "job-1.exe"],
    [`${base}/`, "job-1.exe"],
    [`${base}/dl/?f=x.exe`, "job-1.exe"],
    [`${base}/dl/Dovrel.msi#part`, "Dovrel.msi"],
    [`${base}/dl/%D8%AF%D9%88%D8%B1%D9%84.exe`, "دورل.exe"],
    [`${base}/dl/..%2F..%2Fa.msi`, "../../a.msi"],
    // Not valid percent-encoding: the piece is kept as it is, and the install goes on.
    [`${base}/dl/Setup%E0%A4.exe`, "Setup%E0%A4.exe"],
    [`${base}/dl/100%.exe`, "100%.exe"],
  ];
  for (const [url, filename] of cases) {
    await t.test(url, async () => {
      const body = patternBytes(3);
      const page = dovrelPage({ fetch: fakeFetch({ pieces: [body] }) });
      await install(page, { key: "job-1", url });
      assert.deepEqual(page.callsOf("teliv_dovrel_begin").map((c) => c.args.filename), [filename]);
      assert.equal(lastState(page, "job-1"), "installed");
    });
  }
});

test("a good run posts its messages in order and streams every byte", async () => {
  const body = patternBytes(5 * MiB);
  const shell = new FakeShell();
  const fetches = [];
  const page = dovrelPage({
    shell,
    fetch: fakeFetch({
      headers: { "Content-Length": String(body.length) },
      pieces: splitBytes(body, 64 * 1024),
      onRequest: (url, init) => fetches.push({ url, init }),
    }),
  });
  await install(page, { key: "dovrel", url: INSTALLER_URL, size: body.length, kind: "exe" });

  assert.equal(fetches.length, 1);
  assert.equal(fetches[0].init.credentials, "include");
  assert.ok(fetches[0].init.signal, "the download can be aborted");
  assert.deepEqual(page.commandsCalled(), ["teliv_dovrel_begin", "teliv_dovrel_chunk", "teliv_dovrel_chunk",
                                           "teliv_dovrel_chunk", "teliv_dovrel_install"]);
  assert.deepEqual(page.callsOf("teliv_dovrel_begin")[0].args, { filename: "Dovrel-Setup.exe", total: body.length });
  assert.deepEqual(page.callsOf("teliv_dovrel_install")[0].args, { kind: "exe" });
  assert.deepEqual(shell.chunkSizes, [2 * MiB, 2 * MiB, 1 * MiB]);
  for (const text of shell.chunkTexts) assert.match(text, /^[A-Za-z0-9+/]*={0,2}$/);
  assert.ok(shell.installed[0].bytes.equals(Buffer.from(body)), "the shell got the exact bytes");

  assert.deepEqual(states(page, "dovrel"), ["downloading", "verifying", "installing", "installed"]);
  const messages = jobMessages(page, "dovrel");
  assert.deepEqual(messages.map((m) => m.op === "state" ? m.state : m.op),
                   ["downloading", "progress", "verifying", "installing", "installed"]);
  assert.deepEqual(messages[1], { telivDovrelReply: 1, op: "progress", key: "dovrel", received: body.length,
                                  total: body.length, rate: 0 });
  assert.deepEqual(messages[4], { telivDovrelReply: 1, op: "state", key: "dovrel", state: "installed", path: "" });
  for (const post of page.ownPosts) assert.equal(post.targetOrigin, APP_ORIGIN);
});

test("uneven reads send chunks of 2 MiB or a little more", async () => {
  const body = patternBytes(5 * MiB + 123);
  const piece = 700_000;
  const shell = new FakeShell();
  const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: splitBytes(body, piece) }) });
  await install(page, { key: "k", url: INSTALLER_URL });
  assert.equal(shell.chunkSizes.reduce((a, b) => a + b, 0), body.length);
  assert.equal(shell.chunkSizes.length, 3);
  for (const size of shell.chunkSizes.slice(0, -1)) {
    assert.ok(size >= 2 * MiB && size < 2 * MiB + piece, `chunk of ${size} bytes`);
  }
  assert.ok(shell.installed[0].bytes.equals(Buffer.from(body)));
});

test("a body that arrives in one read still goes in 2 MiB chunks", async () => {
  const body = patternBytes(5 * MiB);
  const shell = new FakeShell();
  const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: [body] }) });
  await install(page, { key: "k", url: INSTALLER_URL, size: body.length });
  assert.deepEqual(shell.chunkSizes, [2 * MiB, 2 * MiB, 1 * MiB]);
  assert.ok(shell.installed[0].bytes.equals(Buffer.from(body)));
});

test("an empty body sends no chunk", async () => {
  const shell = new FakeShell();
  const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: [] }) });
  await install(page, { key: "k", url: INSTALLER_URL });
  assert.deepEqual(page.commandsCalled(), ["teliv_dovrel_begin", "teliv_dovrel_install"]);
  assert.deepEqual(jobMessages(page, "k").find((m) => m.op === "progress"),
                   { telivDovrelReply: 1, op: "progress", key: "k", received: 0, total: 0, rate: 0 });
});

test("the expected total", async (t) => {
  const body = patternBytes(1000);
  const cases = [
    ["Content-Length wins", { "content-length": "1000" }, 5000, 1000, 1000],
    ["size when there is no Content-Length", {}, 1200, 1200, 1200],
    ["size when Content-Length is 0", { "content-length": "0" }, 1200, 1200, 1200],
    ["size when Content-Length is not a number", { "content-length": "many" }, 1200, 1200, 1200],
    ["nothing known", {}, 0, null, 1000],
  ];
  for (const [name, headers, size, beginTotal, finalTotal] of cases) {
    await t.test(name, async () => {
      const page = dovrelPage({ fetch: fakeFetch({ headers, pieces: [body] }) });
      await install(page, { key: "k", url: INSTALLER_URL, size });
      assert.equal(page.callsOf("teliv_dovrel_begin")[0].args.total, beginTotal);
      const last = jobMessages(page, "k").filter((m) => m.op === "progress").pop();
      assert.deepEqual([last.received, last.total, last.rate], [1000, finalTotal, 0]);
    });
  }
});

test("progress at most every 500 ms with the rate since the last report", async () => {
  let page;
  const pieces = splitBytes(patternBytes(10_000), 1000);
  page = dovrelPage({
    fetch: fakeFetch({ pieces, onRead: () => { page.now += 100; } }),
  });
  await install(page, { key: "k", url: INSTALLER_URL, size: 10_000 });
  const progress = jobMessages(page, "k").filter((m) => m.op === "progress")
      .map((m) => [m.received, m.total, m.rate]);
  assert.deepEqual(progress, [[5000, 10_000, 10_000], [10_000, 10_000, 10_000], [10_000, 10_000, 0]]);
});

test("the catalogue size allows 4096 bytes of difference", async (t) => {
  const cases = [[1_004_096, true], [1_004_097, false], [995_904, true], [995_903, false], [1_000_000, true]];
  for (const [received, accepted] of cases) {
    await t.test(String(received), async () => {
      const page = dovrelPage({ fetch: fakeFetch({ pieces: splitBytes(patternBytes(received), 256 * 1024) }) });
      await install(page, { key: "k", url: INSTALLER_URL, size: 1_000_000 });
      if (accepted) {
        assert.equal(lastState(page, "k"), "installed");
      } else {
        assert.deepEqual(states(page, "k"), ["downloading", "verifying", "failed: size differs from the catalogue"]);
        assert.deepEqual(page.commandsCalled().slice(-1), ["teliv_dovrel_cancel"]);
        assert.equal(page.callsOf("teliv_dovrel_install").length, 0);
      }
    });
  }
});

test("a refused download fails with its status and discards the partial download", async (t) => {
  const cases = [
    ["404", fakeFetch({ status: 404 }), "download 404"],
    ["302 is not a success", fakeFetch({ status: 302 }), "download 302"],
    ["no body", fakeFetch({ noBody: true }), "download 200"],
    ["network error", () => Promise.reject(new TypeError("Load failed")), "Load failed"],
  ];
  for (const [name, fetch, reason] of cases) {
    await t.test(name, async () => {
      const page = dovrelPage({ fetch });
      await install(page, { key: "k", url: INSTALLER_URL });
      assert.deepEqual(states(page, "k"), ["downloading", `failed: ${reason}`]);
      assert.deepEqual(page.commandsCalled(), ["teliv_dovrel_cancel"]);
    });
  }
});

test("command failures give the command's error text", async (t) => {
  const cases = [
    ["begin", "teliv_dovrel_begin", "unsupported installer kind"],
    ["chunk", "teliv_dovrel_chunk", "no download in progress"],
    ["install", "teliv_dovrel_install", "incomplete download"],
  ];
  for (const [name, command, error] of cases) {
    await t.test(name, async () => {
      const shell = new FakeShell();
      shell.overrides[command] = () => Promise.reject(error);
      const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: [patternBytes(100)] }) });
      await install(page, { key: "k", url: INSTALLER_URL });
      assert.equal(lastState(page, "k"), `failed: ${error}`);
      assert.deepEqual(page.commandsCalled().slice(-1), ["teliv_dovrel_cancel"]);
    });
  }
  await t.test("a failing cancel is ignored", async () => {
    const shell = new FakeShell();
    shell.overrides.teliv_dovrel_cancel = () => Promise.reject("state poisoned");
    const page = dovrelPage({ shell, fetch: fakeFetch({ status: 500 }) });
    await install(page, { key: "k", url: INSTALLER_URL });
    assert.equal(lastState(page, "k"), "failed: download 500");
  });
});

test("installer outcomes", async (t) => {
  const cases = [
    ["exit 0", { exit: 0 }, "installed", ""],
    ["exit 0 with a path", { exit: 0, path: "C:\\Teliv\\Dovrel" }, "installed", "C:\\Teliv\\Dovrel"],
    ["exit 3010", { exit: 3010 }, "failed: installer exit 3010", undefined],
    ["negative exit", { exit: -1 }, "failed: installer exit -1", undefined],
    ["exit as text", { exit: "0" }, "failed: installer exit 0", undefined],
    ["no result", null, "failed: installer exit ?", undefined],
    ["no exit", {}, "failed: installer exit ?", undefined],
  ];
  for (const [name, result, state, path] of cases) {
    await t.test(name, async () => {
      const shell = new FakeShell();
      shell.overrides.teliv_dovrel_install = () => result;
      const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: [patternBytes(10)] }) });
      await install(page, { key: "k", url: INSTALLER_URL });
      assert.equal(lastState(page, "k"), state);
      const final = jobMessages(page, "k").pop();
      assert.equal(final.path, path);
      assert.equal(page.callsOf("teliv_dovrel_cancel").length, 0, "nothing to discard after a run");
    });
  }
});

test("kind is passed, or null when falsy", async (t) => {
  for (const [kind, expected] of [["msi", "msi"], ["", null], [undefined, null], [0, null]]) {
    await t.test(String(kind), async () => {
      const page = dovrelPage({ fetch: fakeFetch({ pieces: [patternBytes(10)] }) });
      await install(page, { key: "k", url: INSTALLER_URL, kind });
      assert.deepEqual(page.callsOf("teliv_dovrel_install")[0].args, { kind: expected });
    });
  }
});

// A download whose reads wait for the test to release them.
function heldFetch(pieces) {
  const gates = pieces.map(() => deferred());
  const reads = [];
  const fetch = fakeFetch({ pieces, onRead: (i) => { reads.push(i); return gates[i] && gates[i].promise; } });
  return { fetch, gates, reads };
}

test("cancel during the download ends the job as cancelled", async () => {
  const held = heldFetch([patternBytes(1000), patternBytes(1000)]);
  const page = dovrelPage({ fetch: held.fetch });
  request(page, { op: "install", key: "k", url: INSTALLER_URL });
  held.gates[0].resolve();
  await waitFor(() => held.reads.length === 2, "the second read");
  request(page, { op: "cancel", key: "k" });
  await waitFor(() => isFinal(lastState(page, "k")), "the cancelled state");
  assert.deepEqual(states(page, "k"), ["downloading", "cancelled: The operation was aborted."]);
  assert.deepEqual(page.commandsCalled(), ["teliv_dovrel_begin", "teliv_dovrel_cancel"]);
  assert.equal(page.shell.slot, null, "the partial download is discarded");
  // The job left the table: a new install under the same key runs.
  page.window.fetch = fakeFetch({ pieces: [patternBytes(10)] });
  await install(page, { key: "k", url: INSTALLER_URL });
  assert.equal(lastState(page, "k"), "installed");
});

test("cancel before the response arrives", async () => {
  const response = deferred();
  const page = dovrelPage({
    fetch: (url, init) => new Promise((resolve, reject) => {
      init.signal.addEventListener("abort", () => reject(new DOMException("Fetch is aborted", "AbortError")));
      response.promise.then(resolve);
    }),
  });
  request(page, { op: "install", key: "k", url: INSTALLER_URL });
  await settle();
  request(page, { op: "cancel", key: "k" });
  await waitFor(() => isFinal(lastState(page, "k")), "the cancelled state");
  assert.deepEqual(states(page, "k"), ["downloading", "cancelled: Fetch is aborted"]);
});

test("without an abort controller the flag is seen after the next read", async () => {
  const held = heldFetch([patternBytes(1000), patternBytes(1000), patternBytes(1000)]);
  const page = dovrelPage({ fetch: held.fetch });
  page.window.AbortController = undefined;
  request(page, { op: "install", key: "k", url: INSTALLER_URL });
  held.gates[0].resolve();
  await waitFor(() => held.reads.length === 2, "the second read");
  request(page, { op: "cancel", key: "k" });
  await settle();
  assert.equal(lastState(page, "k"), "downloading");
  held.gates[1].resolve();
  await waitFor(() => isFinal(lastState(page, "k")), "the cancelled state");
  assert.deepEqual(states(page, "k"), ["downloading", "cancelled: cancelled"]);
});

test("cancel for an unknown key does nothing", async () => {
  const page = dovrelPage();
  request(page, { op: "cancel", key: "nothing" });
  await settle();
  assert.deepEqual(page.calls, []);
  assert.equal(replies(page).length, 1);
});

test("a second install while one runs", async (t) => {
  await t.test("another key is refused with busy; the first goes on", async () => {
    const held = heldFetch([patternBytes(100)]);
    const page = dovrelPage({ fetch: held.fetch });
    request(page, { op: "install", key: "a", url: INSTALLER_URL });
    await settle();
    request(page, { op: "install", key: "b", url: INSTALLER_URL });
    await settle();
    assert.deepEqual(states(page, "b"), ["failed: busy"]);
    held.gates[0].resolve();
    await waitFor(() => isFinal(lastState(page, "a")), "the first job");
    assert.equal(lastState(page, "a"), "installed");
    assert.equal(page.callsOf("teliv_dovrel_begin").length, 1);
    assert.equal(page.callsOf("teliv_dovrel_cancel").length, 0);
  });
  await t.test("the running key is answered with its current state", async () => {
    const held = heldFetch([patternBytes(100)]);
    const page = dovrelPage({ fetch: held.fetch });
    request(page, { op: "install", key: "a", url: INSTALLER_URL });
    await settle();
    request(page, { op: "install", key: "a", url: INSTALLER_URL });
    await settle();
    assert.deepEqual(states(page, "a"), ["downloading", "downloading"]);
    held.gates[0].resolve();
    await waitFor(() => isFinal(lastState(page, "a")), "the job");
    assert.deepEqual(states(page, "a"), ["downloading", "downloading", "verifying", "installing", "installed"]);
    assert.equal(page.callsOf("teliv_dovrel_begin").length, 1);
  });
  await t.test("a job being cancelled is waited for, then the new one runs", async () => {
    const chunkCall = deferred();
    const shell = new FakeShell();
    shell.overrides.teliv_dovrel_chunk = (args, own) => chunkCall.promise.then(() => own(args));
    const page = dovrelPage({ shell, fetch: fakeFetch({ pieces: [patternBytes(2 * MiB)] }) });
    request(page, { op: "install", key: "a", url: INSTALLER_URL });
    await waitFor(() => page.callsOf("teliv_dovrel_chunk").length === 1, "the first chunk call");
    request(page, { op: "cancel", key: "a" });
    request(page, { op: "install", key: "b", url: INSTALLER_URL });
    await settle();
    assert.equal(states(page, "b").length, 0, "b waits while a is torn down");
    chunkCall.resolve();
    await waitFor(() => isFinal(lastState(page, "b")), "the second job");
    assert.equal(lastState(page, "a"), "cancelled: The operation was aborted.");
    assert.equal(lastState(page, "b"), "installed");
    const order = replies(page).filter((r) => r.op === "state").map((r) => `${r.key}:${r.state}`);
    assert.ok(order.indexOf("a:cancelled") < order.indexOf("b:downloading"));
    const commands = page.commandsCalled();
    assert.ok(commands.indexOf("teliv_dovrel_cancel") < commands.lastIndexOf("teliv_dovrel_begin"),
              "the old download is discarded before the new one begins");
  });
});
