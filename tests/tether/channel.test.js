"use strict";
// The page API and the private-world script run in two vm contexts that share one document,
// as a page's main world and the channel's private world do. The native end is a fake that
// records every message and request body and answers each call with what it received.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

const SOURCE = path.join(__dirname, "..", "..", "src", "tether", "src");
const PAGE_API = fs.readFileSync(path.join(SOURCE, "page_api.js"), "utf8");
const CHANNEL = fs.readFileSync(path.join(SOURCE, "channel.js"), "utf8");
const BULK_LENGTH = 65536;

function makeDocument() {
  const document = new EventTarget();
  document.addEventListener = EventTarget.prototype.addEventListener.bind(document);
  return document;
}

// A main world and a private world over one document; `native` sees what reaches the engine.
function makePage(engine = {}) {
  const document = makeDocument();
  const native = { messages: [], bodies: [], tokens: 0 };
  const announced = new Map();
  const answer = (call) => JSON.stringify({ ok: call });
  // Answers come back as the reply's error message, as the engine hands them over.
  const reply = (text) => Promise.reject(new Error(text));
  const malformed = (id) => reply(id + '\n{"err":"malformed command call"}');
  const channel = {
    // Calls cross as text: "<mode>\n<document address>\n<call id>\n<command line>\n<call JSON>",
    // the mode "call" or "announce <length of the long string>"; a long one as [the lines up to
    // and with the command line, the call JSON].
    postMessage(message) {
      const split = Array.isArray(message);
      if (split) {
        assert.equal(message.length, 2);
        assert.equal(message[0].split("\n").length, 4);
        message = message[0] + "\n" + message[1];
      }
      assert.equal(typeof message, "string");
      const [mode, address, id, command] = message.split("\n", 4);
      const json = message.slice(mode.length + address.length + id.length + command.length + 4);
      native.messages.push({ mode, address, id, command, json, split });
      let name, call;
      try { name = JSON.parse(command); call = JSON.parse(json); } catch (err) { return malformed(id); }
      if (typeof name !== "string") return malformed(id);
      if (mode === "call") return reply(id + "\n" + answer(arrived(name, call)));
      const announcedLength = /^announce (\d+)$/.exec(mode);
      if (!announcedLength) return malformed(id);
      const token = "t" + ++native.tokens;
      announced.set(token, { name, call, length: Number(announcedLength[1]) });
      return reply(id + "\n" + JSON.stringify({ ok: token }));
    },
  };
  const fetch = async (url, init) => {
    const path = url.slice("tether-ipc://localhost/".length);
    assert.ok(!path.includes("?"), url);
    const token = path.replace(/\/bytes$/, "");
    const entry = announced.get(token);
    announced.delete(token);
    if (!entry || init.method !== "POST") throw new TypeError("Load failed");
    native.bodies.push(init.body);
    // The announced length is the long string's, in code units.
    const text = typeof init.body === "string" ? init.body : Buffer.from(init.body).toString("base64");
    assert.equal(entry.length, text.length);
    const { name, call } = entry;
    const whole = { command: name };
    if (call.k === true) whole.b = text;
    else {
      whole.a = JSON.parse(JSON.stringify(call.a));
      Object.defineProperty(whole.a, call.k, { value: init.body, enumerable: true, writable: true, configurable: true });
    }
    return { text: async () => answer(whole) };
  };
  document.URL = "https://app.example/page";
  const base = { document, CustomEvent, JSON, Promise, Map, Object, ArrayBuffer, Uint8Array, btoa };
  const main = vm.createContext({ ...base });
  main.window = main;
  vm.runInContext(PAGE_API, main);
  const handler = engine.postMessage ? { postMessage: engine.postMessage } : channel;
  const privateWorld = vm.createContext({ ...base, fetch, webkit: { messageHandlers: { tether: handler } } });
  privateWorld.window = privateWorld;
  vm.runInContext(CHANNEL, privateWorld);
  return { invoke: main.__TETHER__.core.invoke, native, main };
}

// What the native side reads of a call: its name and its arguments or bytes.
function arrived(name, call) {
  const whole = { command: name };
  if ("b" in call) whole.b = call.b;
  if ("a" in call) whole.a = call.a;
  return whole;
}

// What the native side ends up with for a call: its name and its arguments or bytes.
async function received(page, command, args) {
  return JSON.parse(JSON.stringify(await page.invoke(command, args)));
}

const long = "x".repeat(BULK_LENGTH);
const longer = "y\u0000\u00e7\ud83d\ude00".repeat(BULK_LENGTH);

test("arguments arrive as JSON would carry them, whichever way they travel", async () => {
  const withGetter = { get n() { withGetter.reads++; return 1; }, reads: 0 };
  const cases = [
    ["empty", {}],
    ["short", { text: "hi", rate: null, n: 1.5, nested: { a: [1, "b"] } }],
    ["long first", { data: long, slot: 7 }],
    ["long last", { slot: 7, data: long }],
    ["two long", { data: longer, other: long }],
    ["just below", { data: long.slice(1) }],
    ["long inside", { nested: { data: long } }],
    ["proto key", JSON.parse('{"__proto__": "' + long + '", "x": 1}')],
    ["array", [long, 1]],
    ["number", 5],
    ["null", null],
    ["to json", { data: long, toJSON() { return { replaced: true }; } }],
    ["undefined values", { data: long, gone: undefined, f() {} }],
  ];
  for (const [name, args] of cases) {
    const page = makePage();
    const got = await received(page, "cmd", args);
    assert.deepEqual(got, { command: "cmd", a: JSON.parse(JSON.stringify(args)) }, name);
    // Only a top-level string of a plain object leaves the message; never a short one.
    const bodies = page.native.bodies;
    const expectBody = args && !Array.isArray(args) && typeof args === "object" && !("toJSON" in args) &&
        Object.values(args).some((v) => typeof v === "string" && v.length >= BULK_LENGTH);
    assert.equal(bodies.length, expectBody ? 1 : 0, name);
    if (expectBody) assert.ok(!JSON.stringify(page.native.messages).includes(bodies[0].slice(0, 100)), name);
    assert.deepEqual(page.native.messages.map((m) => [m.mode.split(" ")[0], m.address, m.command]),
                     [[expectBody ? "announce" : "call", "https://app.example/page", '"cmd"']], name);
    // A call whose lines are long crosses split after its command line.
    for (const m of page.native.messages)
      assert.equal(m.split, m.command.length + 1 + m.json.length >= BULK_LENGTH, name);
  }
  const page = makePage();
  await received(page, "cmd", withGetter);
  assert.equal(withGetter.reads, 1);
});

test("byte arrays arrive as their base64 text, long ones as a body", async () => {
  for (const size of [0, 3, 48 * 1024 + 3, 1 << 20]) {
    const bytes = new Uint8Array(size).map((_, i) => (i * 7) & 255);
    for (const args of [bytes, bytes.buffer, new DataView(bytes.buffer)]) {
      const page = makePage();
      const got = await received(page, "cmd", args);
      assert.deepEqual(got, { command: "cmd", b: Buffer.from(bytes).toString("base64") }, `size ${size}`);
      assert.equal(page.native.bodies.length, got.b.length >= BULK_LENGTH ? 1 : 0);
    }
  }
});

test("a long string goes with its own call, however calls interleave", async () => {
  const page = makePage();
  const texts = [long + "1", "short", long + "2", long + "3"];
  const got = await Promise.all(texts.map((text, i) => received(page, "cmd" + i, { text })));
  got.forEach((call, i) => assert.deepEqual(call, { command: "cmd" + i, a: { text: texts[i] } }));
});

test("a call the page forges with its own events goes as the page wrote it, under the document's address", async () => {
  const page = makePage();
  const replies = [];
  page.main.document.addEventListener("tether:reply", (e) => replies.push(e.detail), true);
  const send = (type, detail) => page.main.document.dispatchEvent(new CustomEvent(type, { detail }));
  // An announcement without its long string, a long string followed by a plain call, text
  // that is no call, a call that names its own document, a command line that is no JSON
  // string, and lines that keep the old single-JSON form.
  send("tether:call", '90\n"cmd"\n{"a":{},"k":"data"}');
  send("tether:bulk", long);
  send("tether:call", '91\n"cmd"\n{"a":{}}');
  send("tether:call", "92\nnot json");
  send("tether:call", '93\n"cmd"\n{"a":{},"u":"https://elsewhere.example/"}');
  send("tether:call", '95\ncmd\n{"a":{}}');
  send("tether:call", '96\n{"c":"cmd","a":{}}');
  send("tether:call", 94);
  await new Promise((resolve) => setImmediate(resolve));
  // The native side refuses what does not fit its mode; it gets each call as it was sent.
  const address = "https://app.example/page";
  // Each under the private world's own number; the answers go back under the page's names.
  assert.deepEqual(page.native.messages, [
    { mode: "call", address, id: "1", command: '"cmd"', json: '{"a":{},"k":"data"}', split: false },
    { mode: "announce " + BULK_LENGTH, address, id: "2", command: '"cmd"', json: '{"a":{}}', split: false },
    { mode: "call", address, id: "3", command: "not json", json: "", split: false },
    { mode: "call", address, id: "4", command: '"cmd"', json: '{"a":{},"u":"https://elsewhere.example/"}', split: false },
    { mode: "call", address, id: "5", command: "cmd", json: '{"a":{}}', split: false },
    { mode: "call", address, id: "6", command: '{"c":"cmd","a":{}}', json: "", split: false },
  ]);
  for (const id of [92, 95, 96]) assert.ok(replies.includes(id + '\n{"err":"malformed command call"}'), id);
});

test("a long call crosses split after its command line, which its head holds cut after 1,025 code units", async () => {
  const page = makePage();
  const replies = [];
  page.main.document.addEventListener("tether:reply", (e) => replies.push(e.detail), true);
  const send = (detail) => page.main.document.dispatchEvent(new CustomEvent("tether:call", { detail }));
  const json = '{"a":{"x":"' + long + '"}}';
  const longName = '"' + "n".repeat(BULK_LENGTH) + '"';
  send('97\n"cmd"\n' + json);
  send("98\n" + longName + "\n{}");
  send("99\n" + long);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(page.native.messages.map((m) => [m.split, m.command, m.json]), [
    [true, '"cmd"', json],
    [true, longName.slice(0, 1025), longName.slice(1026) + "\n{}"],
    [true, long.slice(0, 1025), long.slice(1026)],
  ]);
  assert.ok(replies.includes('97\n{"ok":{"command":"cmd","a":{"x":"' + long + '"}}}'));
  for (const id of [98, 99]) assert.ok(replies.includes(id + '\n{"err":"malformed command call"}'), id);
});

test("the mode line carries the long string's length; the command line goes on as the page wrote it", async () => {
  const names = ["cmd", 'a"b', "line\nbreak", "back\\slash", "tab\there", "\u00e7\u20ac\ud83d\ude00",
                 "nul\u0000", "plugin:event|emit", ""];
  const bytes = new Uint8Array(BULK_LENGTH).map((_, i) => i & 255);
  const argsCases = [
    ["short", {}, "call"],
    ["long", { data: long }, "announce " + long.length],
    ["longer", { data: longer, other: long }, "announce " + longer.length],
    ["bytes", bytes, "announce " + Buffer.from(bytes).toString("base64").length],
  ];
  for (const name of names) {
    for (const [label, args, mode] of argsCases) {
      const page = makePage();
      const got = await received(page, name, args);
      assert.equal(got.command, name, label);
      const [message] = page.native.messages;
      assert.equal(message.mode, mode, label);
      assert.equal(message.command, JSON.stringify(name), label);
      assert.ok(!message.json.includes('"c"'), label);
    }
  }
  // A lone surrogate in a name crosses as U+FFFD, as in every other text.
  const page = makePage();
  assert.equal((await received(page, "x\ud800", {})).command, "x\ufffd");
  assert.equal(page.native.messages[0].command, '"x\\ufffd"');
});

test("only an answer to the call itself is its answer; the engine's own outcomes are failures", async () => {
  const outcomes = [
    [() => Promise.reject(new Error("handler went away")), "handler went away"],
    [() => Promise.reject(new Error("7\n{\"ok\":1}")), "7\n{\"ok\":1}"],
    [() => Promise.resolve(undefined), "no answer"],
    [() => Promise.resolve("1\n{\"ok\":1}"), null],
  ];
  for (const [postMessage, failure] of outcomes) {
    const page = makePage({ postMessage });
    const got = await page.invoke("cmd", {}).then((ok) => ({ ok }), (err) => ({ err }));
    assert.deepEqual(got, failure === null ? { ok: 1 } : { err: failure });
  }
});

test("lone surrogates cross as U+FFFD, whatever escapes surround them", async () => {
  const page = makePage();
  const cases = ["a\ud800b", "\udc00", "x\ud83d", "\\ud800", "\\\ud800", "\ud83d\ude00", "\\\\\udfff\\"];
  for (const text of cases) {
    const got = await received(page, "cmd", { text });
    assert.deepEqual(got.a.text, text.toWellFormed(), JSON.stringify(text));
  }
});
