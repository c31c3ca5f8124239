"""Text that the system would read differently: NUL characters, lone surrogates, invalid base64
and command-line arguments that are not UTF-8, through real pages in the real shell."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import page_driver  # noqa: E402

MAIN = "/app/vantoris"
APP = f"https://{harness.APP_HOST}"
NUL = "\u0000"

# Calls straight into the channel, the way the page API does, with messages it would never
# write ([command, call JSON] each); each answer is reported.
RAW_CALLS_JS = """
<script>
function rawCall([command, message]) {
  return new Promise((resolve) => {
    const id = 'raw-' + Math.random();
    const onReply = (e) => {
      const cut = e.detail.indexOf('\\n');
      if (e.detail.slice(0, cut) !== id) return;
      document.removeEventListener('tether:reply', onReply, true);
      resolve(JSON.parse(e.detail.slice(cut + 1)));
    };
    document.addEventListener('tether:reply', onReply, true);
    document.dispatchEvent(new CustomEvent('tether:call', {
      detail: id + '\\n' + JSON.stringify(command) + '\\n' + JSON.stringify(message)}));
  });
}
window.addEventListener('load', async () => {
  const results = [];
  for (const message of %s) results.push(await rawCall(message));
  __report('raw', {results});
});
</script>
"""


# The same, with the event's text as given and a long string handed over before it when the
# case has one.
FORGED_CALLS_JS = """
<script>
function forgedCall(id, detail, bulk) {
  return new Promise((resolve) => {
    const onReply = (e) => {
      if (!e.detail.startsWith(id + '\\n')) return;
      document.removeEventListener('tether:reply', onReply, true);
      resolve(JSON.parse(e.detail.slice(id.length + 1)));
    };
    document.addEventListener('tether:reply', onReply, true);
    if (bulk !== null) document.dispatchEvent(new CustomEvent('tether:bulk', {detail: bulk}));
    document.dispatchEvent(new CustomEvent('tether:call', {detail: detail}));
  });
}
window.addEventListener('load', async () => {
  const results = [];
  for (const [id, text, bulkLength] of %s) {
    const bulk = bulkLength === null ? null : 'x'.repeat(bulkLength);
    results.push(await forgedCall(id, id + '\\n' + text, bulk));
  }
  __report('forged', {results});
});
</script>
"""


def shell_processes(shell):
    """The shell and every process below it that runs the shell's program."""
    exe = os.readlink(f"/proc/{shell.pid}/exe")
    found = []
    for pid in shell.tree():
        try:
            if os.readlink(f"/proc/{pid}/exe") == exe:
                found.append(pid)
        except OSError:
            pass
    return found


class BadInput(harness.E2ETestCase):
    def start(self):
        self.stub("spd-say")
        self.driver = page_driver.Driver(self)
        self.driver.page(MAIN, "<h1>panel</h1>", title="panel")
        self.shell = self.launch_shell()
        self.driver.wait_ready(MAIN)

    def test_strings_reach_commands_whole(self):
        self.start()
        self.driver.page("/w/lone", "<h1>lone</h1>")
        long_text = "a" * 400
        # (command, arguments, answer: ("ok", value) or ("err", text))
        cases = [
            ("tts_speak", {"text": "abc" + NUL + "rest"}, ("err", "text holds a NUL character")),
            ("tts_speak", {"text": "hi", "lang": "fa" + NUL + "x"}, ("err", "lang holds a NUL character")),
            ("tts_speak", {"text" + NUL + "x": "keyed"},
             ("err", "invalid args `text` for command `tts_speak`: "
                     "command tts_speak missing required key text")),
            ("tts_speak", {"text": "x\ud800y"}, ("ok", None)),
            ("tts_speak", {"text": "\udc00lone"}, ("ok", None)),
            ("tts_speak", {"text": "pair \ud83d\ude00"}, ("ok", None)),
            ("tts_speak", {"text": long_text + NUL + "tail", "lang": "fa-" + NUL}, ("ok", None)),
            ("tts_stop" + NUL + "x", {}, ("err", f"Command tts_stop{NUL}x not allowed by ACL")),
            # A name is read from a line of its own: line breaks, quotes and backslashes in it
            # come back in the refusal as they were.
            ('tts_stop\n"a": {}', {}, ("err", 'Command tts_stop\n"a": {} not allowed by ACL')),
            ('tts\\stop"\r\n', {}, ("err", 'Command tts\\stop"\r\n not allowed by ACL')),
            ("teliv_open_window", {"url": APP + MAIN + NUL + "https://evil.example/", "label": "nul-url"},
             ("err", "teliv_open_window: address holds a NUL character")),
            ("teliv_open_window", {"url": APP + "/w/lone", "label": "nul-title", "title": "ab" + NUL + "cd"},
             ("err", "teliv_open_window: title holds a NUL character")),
            ("teliv_open_window", {"url": APP + "/w/lone", "label": "lone", "title": "x\ud800y"}, ("ok", None)),
            ("teliv_open_app_window", {"url": APP + "/" + NUL}, ("err", "address holds a NUL character")),
            ("teliv_window_ctl", {"op": "close" + NUL}, ("err", "teliv_window_ctl: unknown op")),
            # The installer-name rule keeps letters, digits, "-", "." and "_" of the whole name.
            ("teliv_update_begin", {"filename": "a.exe" + NUL + ".txt"}, ("err", "unsupported installer kind")),
            ("teliv_rd_set_password", {"password": "abcdefgh" + NUL + "rest"},
             ("err", "not the remote-desktop app")),
        ]
        for command, args, (how, expected) in cases:
            with self.subTest(command=command, args=args):
                got = self.driver.call(MAIN, command, args)
                if how == "ok":
                    self.assertEqual(got, {"ok": True, "value": expected})
                else:
                    self.assertEqual(got, {"ok": False, "error": expected})

        # What the engine was given: each accepted text with U+FFFD for a lone surrogate, the
        # long one cut at 400 characters; the refused ones never, not even a cancel.
        calls = self.stub_calls("spd-say")
        spoken = [call[-1] for call in calls if "--" in call]
        self.assertEqual(spoken, ["x\ufffdy", "\ufffdlone", "pair \U0001F600", long_text])
        self.assertEqual(calls[-1][:4], ["-r", "0", "-l", "fa"])
        self.assertEqual(calls.count(["-C"]), 4)

        # One window more, the accepted one, titled with U+FFFD; the main window stays.
        window = self.wait_window(self.shell, lambda w: w.title == "x\ufffdy")
        self.assertTrue(window.mapped)
        self.assertEqual(len(self.windows(self.shell)), 2)
        self.assertIn("Corvane", [w.title for w in self.windows(self.shell)])
        # No second instance was started.
        self.assertEqual(shell_processes(self.shell), [self.shell.pid])
        # No download file was made.
        update_dir = os.path.join(self.dirs.tmp, "teliv-update")
        self.assertEqual(os.listdir(update_dir) if os.path.isdir(update_dir) else [], [])
        # The main window still answers.
        self.assertEqual(self.driver.value(MAIN, "teliv_app_ready"), None)

    def test_bytes_payloads_must_be_valid_base64(self):
        self.stub("spd-say")
        malformed = {"err": "malformed command call"}
        bytes_text = ("invalid args `text` for command `tts_speak`: command tts_speak expected a value "
                      "for key text but the IPC call used a bytes payload")
        cases = [
            (("tts_stop", {"b": "AQID"}), {"ok": None}),
            (("tts_stop", {"b": ""}), {"ok": None}),
            (("tts_stop", {"b": "AQ=="}), {"ok": None}),
            (("tts_stop", {"b": "AQI="}), {"ok": None}),
            (("tts_speak", {"b": "AQID"}), {"err": bytes_text}),
            (("tts_stop", {"b": "!!!***"}), malformed),
            (("tts_speak", {"b": "!!!***"}), malformed),
            (("tts_stop", {"b": "AQI"}), malformed),
            (("tts_stop", {"b": "A==="}), malformed),
            (("tts_stop", {"b": "AQ=A"}), malformed),
            (("tts_stop", {"b": "AQ==AQID"}), malformed),
            (("tts_stop", {"b": "AQ-_"}), malformed),
            (("tts_stop", {"b": "AQID\n"}), malformed),
            (("tts_stop", {"b": "AQ\u0000D"}), malformed),
        ]
        messages = [message for message, _ in cases]
        self.page(MAIN, RAW_CALLS_JS % json.dumps(messages))
        self.launch_shell()
        results = self.wait_report("raw", timeout=30)["results"]
        for (message, expected), got in zip(cases, results):
            with self.subTest(message=message):
                self.assertEqual(got, expected)
        # Only the accepted stops reached the engine.
        accepted_stops = sum(1 for (command, _), e in cases if command == "tts_stop" and "ok" in e)
        self.assertEqual(self.stub_calls("spd-say"), [["-C"]] * accepted_stops)

    def test_forged_channel_messages_are_refused(self):
        # Messages the page API never writes, dispatched by the page itself: whatever the
        # private world passes on, the native side takes only whole calls of the right shape.
        self.stub("spd-say")
        malformed = {"err": "malformed command call"}
        long = 65536
        deep = "[" * 300 + "]" * 300
        longest_name = "n" * 1022   # its line, quotes and all, is as long as a command line may be

        def refused(name):
            return {"err": f"Command {name} not allowed by ACL"}

        # (id, event text after the id: command line and call JSON, length of a long string
        # sent before it or None, answer)
        cases = [
            ("announce-alone", '"tts_speak"\n{"a":{},"k":"text"}', None, malformed),
            ("bytes-alone", '"tts_stop"\n{"k":true}', None, malformed),
            ("body-unannounced", '"tts_speak"\n{"a":{"text":"x"}}', long, malformed),
            ("not-json", '"tts_stop"\nnot json', None, malformed),
            ("not-an-object", '"tts_stop"\n["tts_stop"]', None, malformed),
            ("trailing", '"tts_stop"\n{"a":{}} {"a":{}}', None, malformed),
            ("too-deep", '"tts_stop"\n{"a":{"deep":' + deep + "}}", None, malformed),
            ("key-not-text", '"tts_speak"\n{"a":{},"k":7}', long, malformed),
            ("args-not-object", '"tts_speak"\n{"a":[1],"k":"text"}', long, malformed),
            # The command line: a JSON string of at most 1,024 bytes, read before the call JSON.
            ("one-line", '{"c":"tts_stop","a":{}}', None, malformed),
            ("one-line-long", '{"c":"tts_speak","a":{},"k":"text"}', long, malformed),
            ("name-bare", 'tts_stop\n{"a":{}}', None, malformed),
            ("name-number", '7\n{"a":{}}', None, malformed),
            ("name-unclosed", '"tts_stop\n{"a":{}}', None, malformed),
            ("name-inner-quote", '"tts"stop"\n{"a":{}}', None, malformed),
            ("name-over-long", '"' + longest_name + 'n"\n{"a":{}}', None, malformed),
            ("name-over-long-announced", '"' + longest_name + 'n"\n{"a":{},"k":"text"}', long, malformed),
            ("name-longest", '"' + longest_name + '"\n{"a":{}}', None, refused(longest_name)),
            ("name-escaped", '"tts\\u005fstop"\n{"a":{}}', None, {"ok": None}),
            # A refused command is refused whatever its call JSON holds; an admitted one with bad
            # JSON is malformed (above).
            ("refused-not-json", '"tts_stopp"\nnot json', None, refused("tts_stopp")),
            ("refused-announced", '"tts_speak "\n{"a":{},"k":"text"}', long, refused("tts_speak ")),
            ("refused-announced-bad", '"tts_speak "\n[', long, refused("tts_speak ")),
            # Keys that only the private world may set, and the command key of the old form, are
            # the page's own arguments' business.
            ("own-address", '"teliv_app_ready"\n{"a":{},"u":"https://evil.example/"}', None, {"ok": None}),
            ("old-command-key", '"tts_stop"\n{"c":"tts_speak","a":{"text":"old"}}', None, {"ok": None}),
            ("marked-decoded", '"tts_speak"\n{"a":{},"k":"text","d":true}', long, {"ok": None}),
            ("whole", '"tts_stop"\n{"a":{}}', None, {"ok": None}),
            # Calls this long cross split after their command line; the same rules hold.
            ("split-whole", '"tts_speak"\n{"a":{"text":"' + "s" * long + '"}}', None, {"ok": None}),
            ("split-refused", '"tts_speak "\n{"a":{"text":"' + "s" * long + '"}}', None, refused("tts_speak ")),
            ("split-name-longest", '"' + longest_name + '"\n{"a":{"pad":"' + "p" * long + '"}}', None,
             refused(longest_name)),
            ("split-name-over-long", '"' + "n" * long + '"\n{"a":{}}', None, malformed),
            ("split-no-line-end", "n" * long, None, malformed),
            ("split-not-json", '"tts_stop"\n' + "x" * long, None, malformed),
            # A lone surrogate the page left unescaped is U+FFFD, as an escaped one is; the page's
            # name for its call comes back as it was.
            ("raw-surrogate", '"tts_speak"\n{"a":{"text":"r\ud800s"}}', None, {"ok": None}),
            ("id-\udc00-" + NUL + "-id", '"tts_stop"\n{"a":{}}', None, {"ok": None}),
        ]
        forged = [[case_id, text, bulk] for case_id, text, bulk, _ in cases]
        self.page(MAIN, FORGED_CALLS_JS % json.dumps(forged))
        self.launch_shell()
        results = self.wait_report("forged", timeout=30)["results"]
        for (case_id, _, _, expected), got in zip(cases, results):
            with self.subTest(case=case_id):
                self.assertEqual(got, expected)
        # The long text that was spoken is the one announced with its body, read as text.
        spoken = [call[-1] for call in self.stub_calls("spd-say") if "--" in call]
        self.assertEqual(spoken, ["x" * 400, "s" * 400, "r\ufffds"])


class NonUtf8Argument(harness.E2ETestCase):
    def test_is_no_start_address_and_the_bridge_is_there(self):
        self.page(MAIN, """<script>
          window.addEventListener('load', () => __report('globals', {
            panelUrl: window.__TL_PANEL_URL, bootLang: window.__TL_BOOT_LANG,
            speech: window.__TELIV_DESKTOP__ === true, guard: typeof window.__tlScopeTarget}));
        </script>""")
        self.page("/app/other", "<h1>never</h1>")
        for argument in [APP + "/app/other\udcff\udcfe", APP + "/app/other?q=\udcc3", "--teliv-signout\udcff"]:
            with self.subTest(argument=argument):
                mark = self.recorder.mark()
                shell = self.launch_shell(argument)
                report = self.wait_report("globals", timeout=30, after=mark)
                self.assertEqual(report["href"], harness.PANEL_URL)
                self.assertEqual(report["panelUrl"], harness.PANEL_URL)
                self.assertEqual(report["bootLang"], "")
                self.assertIs(report["speech"], True)
                self.assertEqual(report["guard"], "function")
                self.assertEqual(self.recorder.requests_to("/app/other"), [])
                shell.terminate()


if __name__ == "__main__":
    harness.main()
