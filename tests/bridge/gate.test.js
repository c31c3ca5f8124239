"use strict";
// The filled offline gate page's script, run as a browser would cut it out of the page.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");

const GATE_PAGE = process.env.TELIV_GATE_PAGE;

function gatePage(title, status, address) {
  return execFileSync(GATE_PAGE, [title, String(status), address], { encoding: "utf8", timeout: 10000 });
}

// Script data ends at the first "</script" in any letter case, as in the HTML tokenizer.
function scriptText(page) {
  const open = page.indexOf("<script>");
  assert.notEqual(open, -1);
  const body = page.slice(open + "<script>".length);
  const close = body.toLowerCase().indexOf("</script");
  assert.notEqual(close, -1);
  return body.slice(0, close);
}

function runGateScript(page) {
  const replaced = [];
  const timers = [];
  let clickHandler = null;
  const button = { addEventListener: (type, handler) => { if (type === "click") clickHandler = handler; } };
  const context = vm.createContext({
    location: { replace: (address) => replaced.push(address) },
    document: { getElementById: (id) => (id === "r" ? button : null) },
    setInterval: (fn, ms) => timers.push({ fn, ms }),
  });
  vm.runInContext(scriptText(page), context);
  return { replaced, timers, click: () => clickHandler() };
}

test("the gate retries the exact address every 10 s and on Retry", { skip: GATE_PAGE ? false : "TELIV_GATE_PAGE is not set" }, async (t) => {
  const addresses = [
    "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10",
    "https://app.teliv.com/api/sso/session?ticket=a%2Fb&next=%2Fapp%2Fvantoris",
    "https://app.teliv.com/</script><script>alert(1)</script>",
    "https://app.teliv.com/</SCRIPT\t><!--",
    "https://app.teliv.com/\";location.replace('x');//\\",
    "https://app.teliv.com/\u2028line\u2029para",
    "https://app.teliv.com/کوروان?q=سلام&x=<y>",
  ];
  for (const address of addresses) {
    await t.test(address, () => {
      const gate = runGateScript(gatePage("Corvane", 12, address));
      assert.equal(gate.timers.length, 1);
      assert.equal(gate.timers[0].ms, 10000);
      assert.deepEqual(gate.replaced, [], "nothing happens before the timer or the button");
      gate.timers[0].fn();
      gate.click();
      assert.deepEqual(gate.replaced, [address, address]);
    });
  }
});

test("the title and the error line are shown as text", { skip: GATE_PAGE ? false : "TELIV_GATE_PAGE is not set" }, () => {
  const page = gatePage("<b>Corvane</b> & \"co\"", -3, "https://app.teliv.com/");
  assert.ok(page.includes("<title>&lt;b&gt;Corvane&lt;/b&gt; &amp; &quot;co&quot;</title>"));
  assert.ok(page.includes("<h1>&lt;b&gt;Corvane&lt;/b&gt; &amp; &quot;co&quot;</h1>"));
  assert.ok(page.includes("<small>کدِ خطا · error -3</small>"));
});
