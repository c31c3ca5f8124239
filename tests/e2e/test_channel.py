"""The command channel in the real shell: long arguments and byte arrays arrive whole, and
the request bodies that carry them cannot be posted by a page."""
import base64
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

# Long enough (in UTF-16 code units) for the channel to send the string as a request body.
BULK_LENGTH = 65536
# Long calls a page may have announced or running at once.
LONG_CALLS_IN_FLIGHT = 64

# Runs the page's async function body `steps` and reports what it returns, or its failure.
PAGE_JS = """
<script>
(async () => {
  const invoke = window.__TETHER__.core.invoke;
  const settle = async promise => {
    try { return {ok: await promise}; } catch (e) { return {err: String(e && e.message || e)}; }
  };
  let out;
  try { out = await (async () => { %s })(); } catch (e) { out = {error: String(e && e.message || e)}; }
  __report('channel', {out});
})();
</script>
"""


def reference_decode(text: str):
    """The shell's base64 reading: standard digits; tab, LF, CR and space skipped; the first
    "=" ends the text; trailing bits dropped; anything else is None ("bad base64")."""
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    bits, count, out = 0, 0, bytearray()
    for ch in text:
        if ch == "=":
            break
        if ch in "\t\n\r ":
            continue
        if ch not in alphabet:
            return None
        bits, count = (bits << 6) | alphabet.index(ch), count + 6
        if count >= 8:
            count -= 8
            out.append((bits >> count) & 255)
    return bytes(out)


class Channel(harness.E2ETestCase):
    def run_page(self, steps: str, headers=None) -> dict:
        self.page("/app/vantoris", PAGE_JS % steps, headers=headers)
        self.launch_shell()
        out = self.wait_report("channel", timeout=60)["out"]
        self.assertNotIn("error", out, out)
        return out

    def test_long_strings_arrive_whole(self):
        # Each string goes out as an event's payload and comes back to the page's listener;
        # a lone surrogate arrives as U+FFFD, like every text the engine encodes.
        out = self.run_page("""
          const cases = {
            ascii: 'A'.repeat(%(n)d),
            below: 'b'.repeat(%(n)d - 1),
            mixed: 'a\\u0000\\u00e7\\u20ac\\ud83d\\ude00\\ud800z'.repeat(%(n)d / 4),
            quotes: '"\\\\\\n<\\/script>'.repeat(%(n)d / 8),
          };
          const seen = [];
          await window.__TETHER__.event.listen('channel-echo', e => seen.push(e.payload));
          const results = {};
          for (const [name, text] of Object.entries(cases)) {
            seen.length = 0;
            // The long string first, last and beside another long one.
            const calls = [{event: 'channel-echo', payload: text},
                           {payload: text, event: 'channel-echo'},
                           {payload: text, event: 'channel-echo', other: text}];
            const answers = [];
            for (const args of calls) answers.push(await settle(invoke('plugin:event|emit', args)));
            await new Promise(r => setTimeout(r, 200));
            results[name] = {answers, arrived: seen.length,
                             whole: seen.every(p => p === text.toWellFormed())};
          }
          // As many long calls in flight at once as a page may have, each answered and whole.
          seen.length = 0;
          const many = [];
          for (let i = 0; i < %(in_flight)d; i++) many.push(settle(invoke('plugin:event|emit', {event: 'channel-echo', payload: i + cases.ascii})));
          const answers = await Promise.all(many);
          await new Promise(r => setTimeout(r, 500));
          results.pipelined = {answers: answers.filter(a => a.ok === null).length,
                               arrived: new Set(seen.filter(p => p.endsWith(cases.ascii)).map(p => parseInt(p))).size};
          return results;
        """ % {"n": BULK_LENGTH, "in_flight": LONG_CALLS_IN_FLIGHT})
        self.assertEqual(out.pop("pipelined"), {"answers": LONG_CALLS_IN_FLIGHT, "arrived": LONG_CALLS_IN_FLIGHT})
        for name, result in out.items():
            with self.subTest(case=name):
                self.assertEqual(result["answers"], [{"ok": None}] * 3)
                self.assertEqual(result["arrived"], 3)
                self.assertTrue(result["whole"])

    def test_long_calls_under_a_strict_content_security_policy(self):
        # A page's own policy binds its own requests, never the channel's.
        policy = "default-src 'self'; connect-src 'self'; script-src 'self' 'unsafe-inline'"
        out = self.run_page("""
          const text = 'p'.repeat(%(n)d);
          const got = [];
          await window.__TETHER__.event.listen('channel-echo', e => got.push(e.payload === text));
          const answer = await settle(invoke('plugin:event|emit', {event: 'channel-echo', payload: text}));
          await new Promise(r => setTimeout(r, 200));
          return {answer, got};
        """ % {"n": BULK_LENGTH}, headers={"Content-Security-Policy": policy})
        self.assertEqual(out, {"answer": {"ok": None}, "got": [True]})

    def test_byte_arrays_and_chunks_of_any_size(self):
        self.stub("spd-say")
        size = 3 << 20
        out = self.run_page("""
          const results = {};
          for (const n of [3, %(size)d]) {
            const bytes = new Uint8Array(n).map((_, i) => (i * 7 + 3) & 255);
            results['tts_stop ' + n] = await settle(invoke('tts_stop', bytes));
            results['tts_speak ' + n] = await settle(invoke('tts_speak', bytes.buffer));
          }
          const bytes = new Uint8Array(%(size)d).map((_, i) => (i * 13 + 5) & 255);
          results.begin = await settle(invoke('teliv_dovrel_begin', {filename: 'big.exe', total: %(size)d}));
          // Whitespace inside a chunk is skipped and "=" ends it, as for a short one.
          const text = bytes.toBase64().replace(/(.{76})/g, '$1\\r\\n');
          results.chunk = await settle(invoke('teliv_dovrel_chunk', {data: text}));
          results.padded = await settle(invoke('teliv_dovrel_chunk', {data: 'QUJD=' + '!'.repeat(%(n)d)}));
          results.bad = await settle(invoke('teliv_dovrel_chunk', {data: 'A'.repeat(%(n)d) + '-'}));
          return results;
        """ % {"size": size, "n": BULK_LENGTH})
        for n in (3, size):
            with self.subTest(size=n):
                self.assertEqual(out[f"tts_stop {n}"], {"ok": None})
                self.assertEqual(out[f"tts_speak {n}"], {
                    "err": "invalid args `text` for command `tts_speak`: command tts_speak expected a "
                           "value for key text but the IPC call used a bytes payload"})
        self.assertIn("ok", out["begin"])
        self.assertEqual(out["chunk"], {"ok": size})
        self.assertEqual(out["padded"], {"ok": size + 3})
        self.assertEqual(out["bad"], {"err": "bad base64"})
        expected = bytes((i * 13 + 5) & 255 for i in range(size)) + b"ABC"
        with open(os.path.join(self.dirs.tmp, "teliv-dovrel", "big.exe"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(expected).hexdigest())

    def test_long_chunks_decode_as_short_ones(self):
        # Every edge of the shell's base64 reading, behind a short and a long run of digits:
        # the answer and the file bytes are those of the reading rules, however the text travels.
        self.stub("spd-say")
        tails = ["", "QQ==", "QUI=", "QUJD", "QQ", "QUI", "Q", "QR==", "QUJ=", "QR", "QUJ",
                 "QQ=", "QQ===", "QUI==", "=", "==", "QUJD=", "QQ==QUJD", "QQ==!", "QQ== ",
                 " QUJD", "QU JD", "QUJD\t", "QUJD\n", "QUJD\r", "QUJD\f", "QUJD\v", "QUJD-",
                 "QUJD_", "QUJD!", "QUJD\u00e9", "QUJD\u0000", "QUJ\u2028D", "QUJDQ"]
        out = self.run_page("""
          const tails = %(tails)s, results = [];
          // Every case goes into one file, so the file holds all accepted chunks in order.
          await invoke('teliv_dovrel_begin', {filename: 't.exe', total: 1});
          await invoke('teliv_update_begin', {filename: 'u.exe', total: 1});
          for (const tail of tails) {
            for (const digits of [4, %(n)d]) {
              const data = 'QUJD'.repeat(digits / 4) + tail;
              results.push({tail, digits, dovrel: await settle(invoke('teliv_dovrel_chunk', {data})),
                            update: await settle(invoke('teliv_update_chunk', {data}))});
            }
          }
          // A decoded text read by another command as a string is the text the page sent.
          const text = 'QUJD'.repeat(%(n)d / 4) + 'QQ==';
          const heard = new Promise(resolve => window.__TETHER__.event.listen('echo', e => resolve(e.payload)));
          await new Promise(r => setTimeout(r, 0));
          await invoke('plugin:event|emit', {event: 'echo', payload: text});
          return {results, echoed: (await heard) === text};
        """ % {"tails": json.dumps(tails), "n": BULK_LENGTH})
        self.assertTrue(out["echoed"])
        written = b""
        for result in out["results"]:
            with self.subTest(tail=result["tail"], digits=result["digits"]):
                expected = reference_decode("QUJD" * (result["digits"] // 4) + result["tail"])
                if expected is not None:
                    written += expected
                answer = {"err": "bad base64"} if expected is None else {"ok": len(written)}
                self.assertEqual(result["dovrel"], answer)
                self.assertEqual(result["update"], answer)
        with open(os.path.join(self.dirs.tmp, "teliv-dovrel", "t.exe"), "rb") as f:
            self.assertEqual(f.read(), written)

    def test_pages_cannot_mark_a_body_as_decoded(self):
        # A call dispatched by hand that claims its body is decoded is read as text.
        self.stub("spd-say")
        out = self.run_page("""
          await invoke('teliv_dovrel_begin', {filename: 'd.exe', total: 1});
          const answer = new Promise(resolve => document.addEventListener('tether:reply', e => {
            if (e.detail.startsWith('999999\\n')) resolve(e.detail.slice(7));
          }));
          document.dispatchEvent(new CustomEvent('tether:bulk', {detail: '!'.repeat(%(n)d)}));
          document.dispatchEvent(new CustomEvent('tether:call', {detail: '999999\\n"teliv_dovrel_chunk"\\n' +
            JSON.stringify({a: {}, k: 'data', d: true})}));
          return JSON.parse(await answer);
        """ % {"n": BULK_LENGTH})
        self.assertEqual(out, {"err": "bad base64"})

    def test_long_calls_have_the_calling_documents_rights(self):
        # The same answers as for short calls: a platform page that is admitted but is not the
        # panel calls with a long argument.
        probe = PAGE_JS % ("""
          const pad = 'q'.repeat(%(n)d);
          return {ready: await settle(invoke('teliv_app_ready', {pad})),
                  title: await settle(invoke('plugin:window|title', {pad})),
                  readyShort: await settle(invoke('teliv_app_ready', {}))};
        """ % {"n": BULK_LENGTH})
        self.page("/probe", probe, host="www.teliv.com")
        self.page("/app/vantoris", "<script>location.href = 'https://www.teliv.com/probe';</script>")
        self.launch_shell()
        platform = self.wait_report(lambda r: r["kind"] == "channel" and "www.teliv.com" in r["href"], timeout=60)["out"]
        self.assertEqual(platform["ready"], {"err": "ready: not the application's own page"})
        self.assertEqual(platform["readyShort"], platform["ready"])
        self.assertEqual(platform["title"], {"ok": "Corvane"})

    def test_pages_cannot_post_call_bodies(self):
        # Guessed tokens, another method, and a replay of the addresses the page's own long
        # calls used: none is a call, and none reaches a command.
        self.stub("spd-say")
        out = self.run_page("""
          const base = 'tether-ipc://localhost/';
          const tryFetch = async (url, init) => {
            try { const r = await fetch(url, init); return 'answered ' + r.status + ' ' + await r.text(); }
            catch (e) { return 'refused'; }
          };
          const body = '"tts_speak"\\n' + JSON.stringify({a: {text: 'forged'}});
          const results = {};
          results.guess = await tryFetch(base + '0'.repeat(32), {method: 'POST', body});
          results.empty = await tryFetch(base, {method: 'POST', body});
          results.get = await tryFetch(base + '0'.repeat(32));
          results.call = await settle(invoke('tts_speak', {text: 'x'.repeat(%(n)d)}));
          const used = performance.getEntriesByType('resource').map(e => e.name).filter(n => n.startsWith('tether-ipc:'));
          results.replays = [];
          for (const url of used) results.replays.push(await tryFetch(url, {method: 'POST', body: 'forged'}));
          results.after = await settle(invoke('tts_stop', {}));
          return results;
        """ % {"n": BULK_LENGTH})
        self.assertEqual(out["guess"], "refused")
        self.assertEqual(out["empty"], "refused")
        self.assertEqual(out["get"], "refused")
        self.assertEqual(out["call"], {"ok": None})
        self.assertTrue(all(r == "refused" for r in out["replays"]), out["replays"])
        self.assertEqual(out["after"], {"ok": None})
        spoken = [call for call in self.stub_calls("spd-say") if "forged" in call]
        self.assertEqual(spoken, [])
        # The engine gets the text's first 400 characters.
        long_calls = [call for call in self.stub_calls("spd-say") if "x" * 400 in call]
        self.assertEqual(len(long_calls), 1)


# The order in which calls come back, by the page API's ids, and an anchor to order them by: a
# long call whose command line is no JSON string, so that it is answered as soon as it is
# announced, whatever the page may call. A long call that the native side refuses when it is
# announced comes back before an anchor announced after it; one whose body is posted comes back
# after it, as its body goes only once its announcement has been answered, and the native side
# answers the anchor before it reads that body. (The page's resource timing lists none of the
# private world's requests to the body scheme, the panel's own included.)
ORDER_JS = """
const answered = [];
document.addEventListener('tether:reply', e => answered.push(e.detail.slice(0, e.detail.indexOf('\\n'))), true);
// The page API's ids of the calls `start` makes.
function idsOf(start) {
  const ids = [];
  const record = e => ids.push(e.detail.slice(0, e.detail.indexOf('\\n')));
  document.addEventListener('tether:call', record, true);
  try { start(); } finally { document.removeEventListener('tether:call', record, true); }
  return ids;
}
function anchor(id) {
  const answer = new Promise(resolve => document.addEventListener('tether:reply', e => {
    if (e.detail.startsWith(id + '\\n')) resolve(JSON.parse(e.detail.slice(id.length + 1)));
  }, true));
  document.dispatchEvent(new CustomEvent('tether:bulk', {detail: 'a'.repeat(%(n)d)}));
  document.dispatchEvent(new CustomEvent('tether:call', {detail: id + '\\nno command line\\n{"a":{},"k":"pad"}'}));
  return answer;
}
// How many of `ids` came back before the anchor `id`.
const before = (ids, id) => ids.filter(call => answered.includes(call) &&
                                               answered.indexOf(call) < answered.indexOf(id)).length;
""" % {"n": BULK_LENGTH}

# Starts long calls of every kind at once and the anchor after them, awaits them all, and
# reports their answers and how many came back before the anchor; then goes on to the next
# address.
LONG_CALLS_JS = """
<script>
%s
(async () => {
  const cfg = %s;
  const invoke = window.__TETHER__.core.invoke;
  const settle = async promise => {
    try { return {ok: await promise}; } catch (e) { return {err: String(e && e.message || e)}; }
  };
  const text = 'q'.repeat(cfg.length);
  const bytes = new Uint8Array(cfg.length).map((_, i) => i & 255);
  const calls = [];
  const ids = idsOf(() => {
    for (let i = 0; i < cfg.rounds; i++) {
      calls.push(settle(invoke('plugin:window|title', {pad: text})));
      calls.push(settle(invoke('teliv_app_ready', {pad: text, n: i})));
      calls.push(settle(invoke('plugin:window|title', bytes)));
    }
  });
  const anchored = await anchor('anchor');
  const answers = await Promise.all(calls);
  __report('long-calls', {answers, anchored, calls: ids.length, beforeAnchor: before(ids, 'anchor')});
  if (cfg.next) location.href = cfg.next;
})();
</script>
"""


class LongCallBounds(harness.E2ETestCase):
    def test_a_page_without_rights_sends_no_long_call_bodies(self):
        # The panel's own long calls post their bodies; a foreign page's are refused when
        # announced, so the private world never posts one. More of them than a page may have in
        # flight: refused calls hold nothing.
        foreign = "https://other.example/no-rights"
        self.page("/app/vantoris", LONG_CALLS_JS % (ORDER_JS, json.dumps(
            {"length": 4 << 20, "rounds": 1, "next": foreign})))
        self.page("/no-rights", LONG_CALLS_JS % (ORDER_JS, json.dumps(
            {"length": 8 << 20, "rounds": 40, "next": ""})), host="other.example")
        self.launch_shell()
        malformed = {"err": "malformed command call"}
        panel = self.wait_report(lambda r: r["kind"] == "long-calls" and r.host == harness.APP_HOST, timeout=60)
        self.assertEqual(panel["answers"], [{"ok": "Corvane"}, {"ok": None}, {"ok": "Corvane"}])
        self.assertEqual(panel["anchored"], malformed)
        self.assertEqual((panel["calls"], panel["beforeAnchor"]), (3, 0))
        page = self.wait_report(lambda r: r["kind"] == "long-calls" and r.host == "other.example", timeout=60)
        refusals = [{"err": f"Command {name} not allowed by ACL"}
                    for name in ("plugin:window|title", "teliv_app_ready", "plugin:window|title")]
        self.assertEqual(page["answers"], refusals * 40)
        self.assertEqual(page["anchored"], malformed)
        self.assertEqual((page["calls"], page["beforeAnchor"]), (120, 120))

    def test_long_calls_beyond_the_bound_are_refused_and_the_rest_complete(self):
        # 65 long calls of a command held by its stand-in until the test releases it: the 64
        # first are announced, sent and running, the 65th is refused when announced. Once the 64
        # have answered, their shares are back and a new long call is taken.
        release = os.path.join(self.dirs.base, "release")
        self.stub("powershell", f'while [ ! -e "{release}" ]; do sleep 0.02; done; echo "[]"')
        self.page("/app/vantoris", """<script>
          %(order)s
          (async () => {
            const invoke = window.__TETHER__.core.invoke;
            const settle = async promise => {
              try { return {ok: await promise}; } catch (e) { return {err: String(e && e.message || e)}; }
            };
            const pad = 'q'.repeat(%(n)d);
            const calls = [];
            const ids = idsOf(() => {
              for (let i = 0; i <= %(bound)d; i++) calls.push(settle(invoke('teliv_dovrel_installed', {pad, i})));
            });
            await anchor('anchor');
            __report('beyond', {answer: await calls[%(bound)d], beforeAnchor: before(ids, 'anchor')});
            const answers = await Promise.all(calls.slice(0, %(bound)d));
            const again = await settle(invoke('teliv_dovrel_installed', {pad}));
            __report('completed', {answers, again});
          })();
        </script>""" % {"order": ORDER_JS, "n": BULK_LENGTH, "bound": LONG_CALLS_IN_FLIGHT})
        self.launch_shell()
        beyond = self.wait_report("beyond", timeout=60)
        self.assertEqual(beyond["answer"],
                         {"err": "long call refused: 64 long calls are already in flight in this page"})
        # Only the refused call came back before the anchor: it posted no body.
        self.assertEqual(beyond["beforeAnchor"], 1)
        self.wait_stub_call("powershell", LONG_CALLS_IN_FLIGHT, timeout=60)
        self.assertEqual(len(self.stub_calls("powershell")), LONG_CALLS_IN_FLIGHT)
        with open(release, "w"):
            pass
        done = self.wait_report("completed", timeout=60)
        self.assertEqual(done["answers"], [{"ok": []}] * LONG_CALLS_IN_FLIGHT)
        self.assertEqual(done["again"], {"ok": []})


if __name__ == "__main__":
    harness.main()
