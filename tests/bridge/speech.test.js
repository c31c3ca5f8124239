"use strict";
// Speech bridge: probe, speak, stop, ping/pong and the trusted-origin test.
const test = require("node:test");
const assert = require("node:assert/strict");
const { APP_ORIGIN, DOMAIN, OtherWindow, createPage, settle } = require("./harness.js");

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function speechPage(options = {}) {
  const page = createPage({
    ...options,
    commands: {
      tts_available: () => (options.available === undefined ? true : options.available),
      tts_speak: () => null,
      tts_stop: () => null,
      ...(options.commands || {}),
    },
  });
  page.run();
  return page;
}

function pongs(page) {
  return page.ownPosts.filter((p) => p.data && p.data.type === "teliv.tts.pong");
}

async function spokenArgs(data, options) {
  const page = speechPage(options);
  page.dispatch({ type: "teliv.tts.speak", ...data });
  await settle();
  return page.callsOf("tts_speak").map((c) => c.args);
}

test("installs the desktop globals and one listener even when run twice", async () => {
  const page = speechPage();
  page.run();
  assert.equal(page.window.__TELIV_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.window.__TELIV_DESKTOP__, true);
  assert.equal(page.listeners.length, 1);
  page.dispatch({ type: "teliv.tts.speak", text: "salam" });
  await settle();
  assert.equal(page.callsOf("tts_speak").length, 1);
});

test("the first speak starts the probe and is spoken when it answers true", async () => {
  const page = speechPage();
  page.dispatch({ type: "teliv.tts.speak", text: "  سلام  " });
  await settle();
  assert.deepEqual(page.calls, [
    { command: "tts_available", args: {} },
    { command: "tts_speak", args: { text: "سلام", lang: "fa-IR", rate: 1 } },
  ]);
});

test("the probe is made once per document, also when it failed", async () => {
  const page = speechPage({ commands: { tts_available: () => Promise.reject("refused") } });
  page.dispatch({ type: "teliv.tts.speak", text: "one" });
  await settle();
  page.dispatch({ type: "teliv.tts.ping" });
  page.dispatch({ type: "teliv.tts.speak", text: "two" });
  await settle();
  assert.deepEqual(page.commandsCalled(), ["tts_available"]);
  assert.equal(pongs(page).length, 0);
});

test("a probe answering false drops speech and pings", async () => {
  const page = speechPage({ available: false });
  page.dispatch({ type: "teliv.tts.ping" });
  page.dispatch({ type: "teliv.tts.speak", text: "x" });
  await settle();
  assert.deepEqual(page.commandsCalled(), ["tts_available"]);
  assert.equal(pongs(page).length, 0);
});

test("a ping during the first probe gets no pong; one after a true answer does", async () => {
  const answer = deferred();
  const page = speechPage({ commands: { tts_available: () => answer.promise } });
  page.dispatch({ type: "teliv.tts.speak", text: "starts the probe" });
  page.dispatch({ type: "teliv.tts.ping" });
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  answer.resolve(true);
  await settle();
  assert.equal(pongs(page).length, 0, "pings while pending are not answered");
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  assert.equal(pongs(page).length, 1);
  assert.deepEqual(pongs(page)[0], { data: { type: "teliv.tts.pong" }, targetOrigin: APP_ORIGIN });
  assert.deepEqual(page.commandsCalled(), ["tts_available", "tts_speak"]);
});

test("the ping that starts the probe is answered once the probe says true", async () => {
  const answer = deferred();
  const page = speechPage({ commands: { tts_available: () => answer.promise } });
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  assert.equal(pongs(page).length, 0);
  answer.resolve(1);
  await settle();
  assert.equal(pongs(page).length, 1);
});

test("a speak while the first probe is pending is dropped", async () => {
  const answer = deferred();
  const page = speechPage({ commands: { tts_available: () => answer.promise, tts_speak: () => null } });
  page.dispatch({ type: "teliv.tts.speak", text: "first" });
  page.dispatch({ type: "teliv.tts.speak", text: "second" });
  answer.resolve(true);
  await settle();
  assert.deepEqual(page.callsOf("tts_speak").map((c) => c.args.text), ["first"]);
});

test("pong goes to the sender's window and origin; opaque senders get \"*\"", async () => {
  const page = speechPage();
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  const frame = new OtherWindow();
  page.dispatch({ type: "teliv.tts.ping" }, { origin: `https://games.${DOMAIN}`, source: frame });
  const opaque = new OtherWindow();
  page.window.location.origin = "null";  // so that "null" passes the own-origin rule
  page.dispatch({ type: "teliv.tts.ping" }, { origin: "null", source: opaque });
  await settle();
  assert.deepEqual(frame.posted, [{ data: { type: "teliv.tts.pong" }, targetOrigin: `https://games.${DOMAIN}` }]);
  assert.deepEqual(opaque.posted, [{ data: { type: "teliv.tts.pong" }, targetOrigin: "*" }]);
});

test("a failing postMessage to the sender is swallowed", async () => {
  const page = speechPage();
  const broken = { postMessage() { throw new Error("gone"); } };
  page.dispatch({ type: "teliv.tts.ping" }, { source: broken });
  await settle();
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  assert.equal(pongs(page).length, 1);
});

test("trusted-origin test", async (t) => {
  const cases = [
    [APP_ORIGIN, true],
    [`https://${DOMAIN}`, true],
    [`https://a.b.${DOMAIN}:8443`, true],
    [`http://x.${DOMAIN}`, true],
    [`wss://chat.${DOMAIN}`, true],
    ["http://localhost:5173", true],
    ["https://localhost", true],
    ["http://127.0.0.1:9000", true],
    [`https://evil${DOMAIN}`, false],
    [`https://${DOMAIN}.evil.net`, false],
    [`https://x${DOMAIN.replace(/\./g, "-")}`, false],
    ["https://localhost.evil.net", false],
    ["https://127.0.0.2", false],
    ["https://[::1]", false],
    ["null", false],
    ["", false],
    [null, false],
  ];
  for (const [origin, trusted] of cases) {
    await t.test(String(origin), async () => {
      const page = speechPage();
      const sender = new OtherWindow();
      page.dispatch({ type: "teliv.tts.ping" }, { origin, source: sender });
      await settle();
      page.dispatch({ type: "teliv.tts.ping" }, { origin, source: sender });
      await settle();
      assert.equal(page.calls.length, trusted ? 1 : 0, "probe only for trusted senders");
      assert.equal(sender.posted.length, trusted ? 2 : 0);
    });
  }
});

test("own opaque origin trusts \"null\" senders", async () => {
  const page = speechPage({ href: "https://app.teliv.com/x" });
  page.window.location.origin = "null";
  const sender = new OtherWindow();
  page.dispatch({ type: "teliv.tts.speak", text: "hi" }, { origin: "null", source: sender });
  await settle();
  assert.deepEqual(page.commandsCalled(), ["tts_available", "tts_speak"]);
});

test("text rules: cut to 400 code units before trimming", async (t) => {
  const cases = [
    ["401 characters", "a".repeat(401), "a".repeat(400)],
    ["cut before trim", "a".repeat(399) + " b", "a".repeat(399)],
    ["leading spaces count toward the cut", " ".repeat(10) + "b".repeat(395), "b".repeat(390)],
    ["white space only", " \t\n\r\u00a0 ", null],
    ["empty", "", null],
    ["not a string", 42, null],
    ["no half surrogate pair at the cut", "a".repeat(399) + "\u{1F600}", "a".repeat(399)],
    ["a whole pair inside the limit", "a".repeat(398) + "\u{1F600}", "a".repeat(398) + "\u{1F600}"],
  ];
  for (const [name, text, expected] of cases) {
    await t.test(name, async () => {
      const spoken = await spokenArgs({ text });
      assert.deepEqual(spoken.map((a) => a.text), expected === null ? [] : [expected]);
    });
  }
});

test("an empty text ends the handling without a probe", async () => {
  const page = speechPage();
  page.dispatch({ type: "teliv.tts.speak", text: "   " });
  await settle();
  assert.deepEqual(page.calls, []);
});

test("rate rules", async (t) => {
  const cases = [[undefined, 1], [0, 1], [-1, 1], [2.5, 1], ["1", 1], [NaN, 1], [Infinity, 1],
                 [2, 2], [0.5, 0.5], [1.25, 1.25], [0.01, 0.01]];
  for (const [rate, expected] of cases) {
    await t.test(String(rate), async () => {
      const data = { text: "x" };
      if (rate !== undefined) data.rate = rate;
      const [args] = await spokenArgs(data);
      assert.equal(args.rate, expected);
    });
  }
});

test("lang rules", async (t) => {
  const cases = [[undefined, "fa-IR"], ["", ""], ["en-US", "en-US"], [5, "fa-IR"], [null, "fa-IR"]];
  for (const [lang, expected] of cases) {
    await t.test(String(lang), async () => {
      const data = { text: "x" };
      if (lang !== undefined) data.lang = lang;
      const [args] = await spokenArgs(data);
      assert.equal(args.lang, expected);
    });
  }
});

test("stop calls tts_stop only after the probe answered true", async () => {
  const page = speechPage();
  page.dispatch({ type: "teliv.tts.stop" });
  await settle();
  assert.deepEqual(page.calls, [], "no probe for a stop");
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  page.dispatch({ type: "teliv.tts.stop" });
  await settle();
  assert.deepEqual(page.calls.slice(-1), [{ command: "tts_stop", args: {} }]);
});

test("failing speech commands change nothing", async () => {
  const page = speechPage({
    commands: { tts_speak: () => Promise.reject("no tts backend"), tts_stop: () => { throw new Error("x"); } },
  });
  page.dispatch({ type: "teliv.tts.speak", text: "a" });
  await settle();
  page.dispatch({ type: "teliv.tts.stop" });
  page.dispatch({ type: "teliv.tts.speak", text: "b" });
  await settle();
  assert.deepEqual(page.commandsCalled(), ["tts_available", "tts_speak", "tts_stop", "tts_speak"]);
});

test("without the page API the bridge installs and stays silent", async () => {
  const page = speechPage({ tether: false });
  assert.equal(page.window.__TELIV_DESKTOP__, true);
  page.dispatch({ type: "teliv.tts.ping" });
  page.dispatch({ type: "teliv.tts.speak", text: "x" });
  await settle();
  assert.equal(pongs(page).length, 0);
  page.window.__TETHER__ = { core: { invoke() { throw new Error("broken"); } } };
  page.dispatch({ type: "teliv.tts.ping" });
  await settle();
  assert.equal(pongs(page).length, 0, "the probe was spent and answered false");
});

test("messages that are not speech requests are ignored", async () => {
  const page = speechPage();
  for (const data of [null, 0, "teliv.tts.ping", { type: 5 }, { type: "teliv.tts" },
                      { type: "other.tts.ping" }, { type: "teliv.tts.unknown" },
                      { type: "teliv.tts.pong" }]) {
    page.dispatch(data);
  }
  await settle();
  assert.deepEqual(page.calls.filter((c) => c.command !== "tts_available"), []);
  assert.equal(pongs(page).length, 0);
});
