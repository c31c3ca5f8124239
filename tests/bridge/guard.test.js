"use strict";
// Panel guard: the scopeTarget decision and the bounce counting around it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { APP_ORIGIN, DOMAIN, FakeStorage, PANEL_URL, createPage } = require("./harness.js");

const START = PANEL_URL;
const START_NORMALISED = new URL(PANEL_URL).href;

// The decision function as the script exports it, taken from a frame (where the guard never acts).
function scopeTarget() {
  const page = createPage({ frame: true, href: `${APP_ORIGIN}/` });
  page.run();
  assert.equal(page.navigations.length, 0);
  return page.window.__tlScopeTarget;
}

test("scopeTarget decisions", async (t) => {
  const decide = scopeTarget();
  const o = APP_ORIGIN;
  const cases = [
    // [name, start, here, referrer, redirected]
    ["root path", START, `${o}/`, "", true],
    ["origin without a path", START, o, "", true],
    ["/index.html", START, `${o}/index.html`, "", true],
    ["/index.htm", START, `${o}/index.htm`, "", true],
    ["/home", START, `${o}/home`, "", true],
    ["/home/ is not the launcher", START, `${o}/home/`, "", false],
    ["/HOME is case-sensitive", START, `${o}/HOME`, "", false],
    ["/api/x", START, `${o}/api/x`, "", false],
    ["/photos", START, `${o}/photos`, "", false],
    ["/auth", START, `${o}/auth`, "", false],
    ["root with auth and next", START, `${o}/?auth=1&next=/app/x`, "", false],
    ["root with ticket", START, `${o}/?ticket=abc`, "", false],
    ["root with teliv_sso", START, `${o}/index.html?teliv_sso`, "", false],
    ["root with an empty share", START, `${o}/home?share=`, "", false],
    ["root with redirect, signin, login", START, `${o}/?x=1&login=`, "", false],
    ["keep parameter only in the fragment", START, `${o}/#ticket=1`, "", true],
    ["a parameter merely starting with a keep name", START, `${o}/?tickets=1`, "", true],
    ["own panel", START, `${o}/app/vantoris`, `${o}/`, false],
    ["below the own panel", START, `${o}/app/vantoris/sub`, `${o}/`, false],
    ["own panel with a trailing slash", START, `${o}/app/vantoris/`, "", false],
    ["a longer panel name is another panel", START, `${o}/app/vantoris2`, "", false],
    ["a longer panel name opened by the launcher", START, `${o}/app/vantoris2`, `${o}/`, true],
    ["another panel opened by the launcher", START, `${o}/app/other`, `${o}/`, true],
    ["another panel opened by /index.html", START, `${o}/app/other`, `${o}/index.html?x`, true],
    ["another panel opened by the own panel", START, `${o}/app/other`, `${o}/app/vantoris`, false],
    ["another panel, launcher referrer of another host", START, `${o}/app/other`,
     `https://www.${DOMAIN}/`, false],
    ["another panel, unparsable referrer", START, `${o}/app/other`, "not a url", false],
    ["another host", START, `https://www.${DOMAIN}/`, "", false],
    ["another scheme", START, `http://app.${DOMAIN}/`, "", false],
    ["another port", START, `${o}:8443/`, "", false],
    ["start outside /app/", `${o}/apps/vantoris`, `${o}/`, "", false],
    ["start at /app/ only", `${o}/app/`, `${o}/`, "", false],
    ["start at /app//x", `${o}/app//x`, `${o}/`, "", false],
    ["start under /app/browser", `${o}/app/browser?standalone=1`, `${o}/`, "", false],
    ["start below /app/browser", `${o}/app/browser/tab`, `${o}/`, "", false],
    ["start /app/browser2 is a panel", `${o}/app/browser2`, `${o}/`, "", true],
    ["unparsable start", "app/vantoris", `${o}/`, "", false],
    ["unparsable here", START, "/", "", false],
    ["opaque origins never match", "data:text/html,/app/x", "data:text/html,/", "", false],
  ];
  for (const [name, start, here, referrer, redirected] of cases) {
    await t.test(name, () => {
      const expected = redirected ? new URL(start).href : "";
      assert.equal(decide(start, here, referrer), expected);
    });
  }
});

test("the target is the start address in its normalised form", () => {
  const decide = scopeTarget();
  assert.equal(decide(`${APP_ORIGIN.toUpperCase()}:443/app/vantoris?standalone=1`, `${APP_ORIGIN}/`, ""),
               `${APP_ORIGIN}/app/vantoris?standalone=1`);
  assert.equal(decide(START, `${APP_ORIGIN}/`, ""), START_NORMALISED);
});

// One document load at `href` in the same window: storage and window.name carry over.
function load(href, { storage, name = "", now, referrer = "", panelUrl } = {}) {
  const page = createPage({ href, storage, name, now, referrer, panelUrl });
  page.run();
  return page;
}

test("the guard sends the window back and refuses a fourth bounce within 15 s", () => {
  const storage = new FakeStorage();
  const t0 = 1_700_000_000_000;
  for (let i = 0; i < 3; ++i) {
    const page = load(`${APP_ORIGIN}/`, { storage, now: t0 + i * 1000 });
    assert.deepEqual(page.navigations, [START_NORMALISED], `bounce ${i + 1}`);
    assert.deepEqual(JSON.parse(storage.getItem("teliv.scope.bounce")), { n: i + 1, t: t0 + i * 1000 });
  }
  const fourth = load(`${APP_ORIGIN}/`, { storage, now: t0 + 2000 + 14_999 });
  assert.deepEqual(fourth.navigations, []);
  assert.deepEqual(JSON.parse(storage.getItem("teliv.scope.bounce")), { n: 3, t: t0 + 2000 },
                   "a refused bounce leaves the record");
  const later = load(`${APP_ORIGIN}/`, { storage, now: t0 + 2000 + 15_000 });
  assert.deepEqual(later.navigations, [START_NORMALISED], "counting starts again after 15 s");
  assert.deepEqual(JSON.parse(storage.getItem("teliv.scope.bounce")), { n: 1, t: t0 + 17_000 });
});

test("bounce records that do not count", async (t) => {
  const now = 1_700_000_000_000;
  const cases = [
    ["no t", JSON.stringify({ n: 5 })],
    ["t as text", JSON.stringify({ n: 5, t: String(now) })],
    ["n as text", JSON.stringify({ n: "5", t: now })],
    ["array", "[5]"],
    ["null", "null"],
    ["number", "7"],
  ];
  for (const [name, raw] of cases) {
    await t.test(name, () => {
      const storage = new FakeStorage();
      storage.setItem("teliv.scope.bounce", raw);
      const page = load(`${APP_ORIGIN}/`, { storage, now });
      assert.deepEqual(page.navigations, [START_NORMALISED]);
      assert.deepEqual(JSON.parse(storage.getItem("teliv.scope.bounce")), { n: 1, t: now });
    });
  }
  await t.test("a fractional n counts by its integer part", () => {
    const storage = new FakeStorage();
    storage.setItem("teliv.scope.bounce", JSON.stringify({ n: 2.9, t: now - 10 }));
    assert.equal(load(`${APP_ORIGIN}/`, { storage, now }).navigations.length, 1);
    storage.setItem("teliv.scope.bounce", JSON.stringify({ n: 3.1, t: now - 10 }));
    assert.equal(load(`${APP_ORIGIN}/`, { storage, now }).navigations.length, 0);
  });
});

test("without sessionStorage the tlb parameter counts", () => {
  const first = load(`${APP_ORIGIN}/`, { storage: "blocked" });
  assert.deepEqual(first.navigations, [`${START_NORMALISED}&tlb=1`]);
  // The next launcher address keeps the query; window.name carries over in the same window.
  const second = load(`${APP_ORIGIN}/?standalone=1&tlb=1`, { storage: "blocked", name: first.window.name });
  assert.deepEqual(second.navigations, [`${START_NORMALISED}&tlb=2`]);
  const third = load(`${APP_ORIGIN}/?standalone=1&tlb=2`, { storage: "blocked", name: second.window.name });
  assert.deepEqual(third.navigations, []);
});

test("an address that arrives with tlb 2 is left alone", () => {
  assert.deepEqual(load(`${APP_ORIGIN}/?tlb=2`, { storage: "blocked" }).navigations, []);
  assert.deepEqual(load(`${APP_ORIGIN}/?a=1&tlb=9`, { storage: "blocked" }).navigations, []);
  assert.deepEqual(load(`${APP_ORIGIN}/?tlb=1`, { storage: "blocked" }).navigations,
                   [`${START_NORMALISED}&tlb=2`]);
  assert.deepEqual(load(`${APP_ORIGIN}/?tlb=x`, { storage: "blocked" }).navigations,
                   [`${START_NORMALISED}&tlb=1`]);
});

test("a stored record that is not JSON switches to the address counter", () => {
  const storage = new FakeStorage();
  storage.setItem("teliv.scope.bounce", "{not json");
  const page = load(`${APP_ORIGIN}/?tlb=1`, { storage });
  assert.deepEqual(page.navigations, [`${START_NORMALISED}&tlb=2`]);
  assert.equal(storage.getItem("teliv.scope.bounce"), "{not json");
});

test("storage that refuses writes switches to the address counter", () => {
  const storage = new FakeStorage();
  storage.setItem = () => { throw new Error("QuotaExceededError"); };
  assert.deepEqual(load(`${APP_ORIGIN}/`, { storage }).navigations, [`${START_NORMALISED}&tlb=1`]);
});

test("the tlb parameter replaces an earlier one and keeps the rest byte for byte", () => {
  const start = `${APP_ORIGIN}/app/vantoris?a=%7e~'&tlb=5&b=x+y&tlb=6#frag`;
  const page = load(`${APP_ORIGIN}/`, { storage: "blocked", panelUrl: start });
  // Only the parser's own normalisation (the quote) applies; "~", "%7e" and "+" stay.
  assert.deepEqual(page.navigations, [`${APP_ORIGIN}/app/vantoris?a=%7e~%27&b=x+y&tlb=1#frag`]);
  const bare = load(`${APP_ORIGIN}/`, { storage: "blocked", panelUrl: `${APP_ORIGIN}/app/vantoris` });
  assert.deepEqual(bare.navigations, [`${APP_ORIGIN}/app/vantoris?tlb=1`]);
});

test("a redirect that drops tlb is still bounded through window.name", () => {
  const t0 = 1_700_000_000_000;
  let name = "";
  const seen = [];
  for (let i = 0; i < 5; ++i) {
    const page = load(`${APP_ORIGIN}/`, { storage: "blocked", name, now: t0 + i * 300 });
    seen.push(page.navigations.slice());
    name = page.window.name;
  }
  assert.deepEqual(seen, [[`${START_NORMALISED}&tlb=1`], [`${START_NORMALISED}&tlb=2`], [], [], []]);
  // 15 s after the last bounce the mark is stale: it is cleared and counting starts again.
  const later = load(`${APP_ORIGIN}/app/vantoris`, { storage: "blocked", name, now: t0 + 600 + 15_000 });
  assert.equal(later.window.name, "");
  const again = load(`${APP_ORIGIN}/`, { storage: "blocked", name: "", now: t0 + 600 + 15_001 });
  assert.deepEqual(again.navigations, [`${START_NORMALISED}&tlb=1`]);
});

test("a page's own window.name is never touched", () => {
  const page = load(`${APP_ORIGIN}/`, { storage: "blocked", name: "app-window" });
  assert.deepEqual(page.navigations, [`${START_NORMALISED}&tlb=1`]);
  assert.equal(page.window.name, "app-window");
});

test("window.name stays untouched while sessionStorage works", () => {
  const page = load(`${APP_ORIGIN}/`, { storage: new FakeStorage() });
  assert.equal(page.navigations.length, 1);
  assert.equal(page.window.name, "");
});

test("frames, missing start addresses and other pages are left alone", async (t) => {
  await t.test("frame", () => {
    const page = createPage({ frame: true, href: `${APP_ORIGIN}/` });
    page.run();
    assert.equal(page.navigations.length, 0);
    assert.equal(typeof page.window.__tlScopeTarget, "function");
    assert.equal(page.window.__TL_SCOPE_GUARD__, true);
  });
  for (const panelUrl of [null, "", 42]) {
    await t.test(`start address ${JSON.stringify(panelUrl)}`, () => {
      assert.deepEqual(load(`${APP_ORIGIN}/`, { panelUrl }).navigations, []);
    });
  }
  await t.test("own panel page", () => {
    assert.deepEqual(load(PANEL_URL).navigations, []);
  });
  await t.test("another panel opened by the launcher", () => {
    assert.deepEqual(load(`${APP_ORIGIN}/app/other`, { referrer: `${APP_ORIGIN}/` }).navigations,
                     [START_NORMALISED]);
  });
});

test("the guard runs once per document", () => {
  const page = createPage({ href: `${APP_ORIGIN}/` });
  page.run();
  page.run();
  assert.equal(page.navigations.length, 1);
});

test("failures inside the guard never reach the page", () => {
  const page = createPage({ href: `${APP_ORIGIN}/`, storage: "blocked" });
  page.window.location.replace = () => { throw new Error("navigation refused"); };
  Object.defineProperty(page.window.document, "referrer", { get() { throw new Error("no"); } });
  assert.doesNotThrow(() => page.run());
});
