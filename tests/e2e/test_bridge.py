"""The page bridge in the real shell: the panel guard's bounces, the Dovrel installer bridge
with a signed installer, and the speech bridge's ping."""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_downloads import MIB, CodeSigning, pe_image  # noqa: E402

APP = "https://" + harness.APP_HOST
DOVREL = "/app/dovrel-desktop"

# The panel sends its window to the launcher entry page every time it loads.
PANEL_LEAVES_JS = """<script>
__report('panel', {});
setTimeout(() => { location.href = '/'; }, 50);
</script>"""

# The launcher entry page tells whether it is still there a while after it loaded.
ROOT_JS = """<script>
setTimeout(() => {
  let record = null;
  try { record = JSON.parse(sessionStorage.getItem('teliv.scope.bounce')); } catch (e) {}
  __report('root-stayed', {top: window.top === window, record});
}, 1500);
</script>"""


class PanelGuard(harness.E2ETestCase):
    def test_launcher_page_bounces_back_three_times_then_stays(self):
        self.page("/app/vantoris", PANEL_LEAVES_JS)
        self.page("/", ROOT_JS)
        self.launch_shell()
        stayed = self.wait_report("root-stayed", timeout=60)
        self.assertTrue(stayed["top"])
        self.assertEqual(stayed["record"]["n"], 3)
        self.assertEqual(stayed["href"], APP + "/")
        panel_loads = [r for r in self.recorder.reports if r.kind == "panel"]
        self.assertEqual(len(panel_loads), 4)
        self.assertTrue(all(r["href"] == harness.PANEL_URL for r in panel_loads))
        self.assertEqual(len(self.recorder.requests_to("/", "GET")), 4)

    def test_launcher_page_in_a_frame_is_left_alone(self):
        self.page("/app/vantoris", f'<iframe src="{APP}/"></iframe>')
        self.page("/", ROOT_JS)
        self.launch_shell()
        stayed = self.wait_report("root-stayed", timeout=60)
        self.assertFalse(stayed["top"])
        self.assertIsNone(stayed["record"])
        self.assertEqual(len(self.recorder.requests_to("/app/vantoris", "GET")), 1)
        self.assertEqual(len(self.recorder.requests_to("/", "GET")), 1)


# Talks to the installer bridge as the Dovrel panel does, and notes every command the bridge
# makes (the page's own scripts run after the bridge, so wrapping the page API sees its calls).
DOVREL_JS = r"""<script>
(() => {
  const core = window.__TETHER__.core, invoke = core.invoke;
  const calls = [];
  // The byte count a base64 text decodes to.
  const decoded = text => text.length / 4 * 3 - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);
  core.invoke = (command, args) => {
    calls.push({command, bytes: args && typeof args.data === "string" ? decoded(args.data) : null});
    return invoke(command, args);
  };
  const replies = [];
  const jobs = %s;
  let next = 0;
  function ask(fields) { window.postMessage(Object.assign({telivDovrel: 1}, fields), location.origin); }
  function start() {
    if (next === jobs.length) { __report('dovrel', {replies, calls}); return; }
    ask(Object.assign({op: 'install'}, jobs[next++]));
  }
  window.addEventListener('message', e => {
    const m = e.data;
    if (e.source !== window || !m || m.telivDovrelReply !== 1) return;
    replies.push(m);
    if (m.op === 'hello' && replies.length === 1) ask({op: 'installed', id: 1});
    if (m.op === 'installed') start();
    if (m.op === 'state' && ['installed', 'failed', 'cancelled'].includes(m.state)) setTimeout(start, 0);
  });
})();
</script>"""


class InstallerBridge(harness.E2ETestCase):
    def test_dovrel_page_installs_a_signed_installer_in_three_chunks(self):
        signing = CodeSigning.shared()
        signed = signing.sign(pe_image(5 * MIB))
        unsigned = pe_image(64 * 1024)
        self.route("/files/TelivSetup.exe", signed, content_type="application/octet-stream")
        self.route("/files/Other.exe", unsigned, content_type="application/octet-stream")
        jobs = [
            {"key": "setup", "url": APP + "/files/TelivSetup.exe?v=2", "size": len(signed), "kind": "exe"},
            {"key": "other", "url": APP + "/files/Other.exe", "size": 0, "kind": ""},
        ]
        self.page(DOVREL, DOVREL_JS % json.dumps(jobs))
        self.stub("cmd")
        self.stub("powershell", "echo '[]'")
        self.launch_shell(APP + DOVREL)
        report = self.wait_report("dovrel", timeout=60)
        replies, calls = report["replies"], report["calls"]

        self.assertEqual(replies[:2], [{"telivDovrelReply": 1, "op": "hello", "ok": True},
                                       {"telivDovrelReply": 1, "op": "installed", "id": 1, "apps": []}])
        setup = [r for r in replies if r.get("key") == "setup"]
        states = [r["state"] for r in setup if r["op"] == "state"]
        self.assertEqual(states, ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(setup[-1]["path"], "")
        last_progress = [r for r in setup if r["op"] == "progress"][-1]
        self.assertEqual((last_progress["received"], last_progress["total"], last_progress["rate"]),
                         (len(signed), len(signed), 0))

        other = [r for r in replies if r.get("key") == "other" and r["op"] == "state"]
        self.assertEqual(other[-1], {"telivDovrelReply": 1, "op": "state", "key": "other",
                                     "state": "failed", "reason": "installer signature is not valid"})

        folder = os.path.join(self.dirs.tmp, "teliv-dovrel")
        [ran] = self.stub_calls("cmd")
        self.assertEqual(ran, ["/C", "start", "", "/wait", ran[4], "/S"])
        # It ran from a private folder of its own inside the download folder, now gone.
        own = os.path.dirname(ran[4])
        self.assertEqual((os.path.dirname(own), os.path.basename(ran[4])), (folder, "TelivSetup.exe"))
        self.assertTrue(os.path.basename(own).startswith("taken-"), ran[4])
        self.assertEqual(os.listdir(folder), [])

        # The first job: begin, three chunks (2 MiB or a little more, again, the rest), install.
        begin = [c["command"] for c in calls].index("teliv_dovrel_begin")
        first = calls[begin:begin + 5]
        self.assertEqual([c["command"] for c in first],
                         ["teliv_dovrel_begin"] + ["teliv_dovrel_chunk"] * 3 + ["teliv_dovrel_install"])
        sizes = [c["bytes"] for c in first[1:4]]
        self.assertTrue(all(size >= 2 * MIB for size in sizes[:2]), sizes)
        self.assertTrue(0 < sizes[2] < 2 * MIB, sizes)
        self.assertEqual(sum(sizes), len(signed))


# Pings the speech bridge twice at once, then once more after a while, and counts the pongs.
SPEECH_JS = r"""<script>
(() => {
  let pongs = 0;
  const counts = [];
  const wait = ms => new Promise(r => setTimeout(r, ms));
  window.addEventListener('message', e => { if (e.data && e.data.type === 'teliv.tts.pong') pongs++; });
  const ping = () => window.postMessage({type: 'teliv.tts.ping'}, location.origin);
  (async () => {
    ping(); ping();               // the second one finds the probe still waiting
    await wait(1500);
    counts.push(pongs);
    ping();                       // the probe has answered: at once
    await wait(1000);
    counts.push(pongs);
    window.postMessage({type: 'teliv.tts.speak', text: '  salaam  ', lang: 'fa-IR'}, location.origin);
    __report('speech', {counts});
  })();
})();
</script>"""


class SpeechBridge(harness.E2ETestCase):
    def test_ping_gets_a_pong_only_after_a_true_probe(self):
        self.stub("spd-say")
        self.page("/app/vantoris", SPEECH_JS)
        self.launch_shell()
        self.assertEqual(self.wait_report("speech", timeout=60)["counts"], [1, 2])
        spoken = harness._wait_until(
            lambda: [c for c in self.stub_calls("spd-say") if c and c[-1] == "salaam"], 10, "the speech run")
        self.assertEqual(spoken, [["-r", "0", "-l", "fa", "--", "salaam"]])

    def test_without_an_engine_no_ping_is_answered(self):
        # PATH holds the stand-ins' folder alone, with `which` but no engine.
        os.symlink(shutil.which("which"), os.path.join(self.dirs.bin, "which"))
        self.page("/app/vantoris", SPEECH_JS)
        self.launch_shell(env={"PATH": self.dirs.bin})
        self.assertEqual(self.wait_report("speech", timeout=60)["counts"], [0, 0])


if __name__ == "__main__":
    harness.main()
