"""Streamed downloads in the real shell: both download slots, the progress event, argument
decoding, the Dovrel installer run and the self-update with its exit.

Installers are signed at test time by a throwaway code-signing authority that only this
script's namespace trusts (its certificate is added to the namespace's own system bundle,
which the shell's verifier reads)."""
import hashlib
import json
import os
import shutil
import stat
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PANEL = "/app/vantoris"
TRUSTED_PUBLISHER = os.environ.get("TELIV_TRUSTED_PUBLISHER", "Teliv")
MIB = 1 << 20

# ---------------------------------------------------------------------------
# Signed installers


def pe_image(size: int) -> bytes:
    """A valid 64-bit Windows executable of about `size` bytes: headers and one code section
    (a "ret" followed by random bytes), which osslsigncode can sign."""
    raw = max(0x200, (size - 0x200 + 0x1FF) & ~0x1FF)
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    struct.pack_into("<HHIIIHH", head, coff, 0x8664, 1, 0, 0, 0, 240, 0x0022)
    opt = coff + 20
    struct.pack_into("<H", head, opt, 0x20B)
    struct.pack_into("<I", head, opt + 16, 0x1000)                 # entry point
    struct.pack_into("<Q", head, opt + 24, 0x140000000)            # image base
    struct.pack_into("<II", head, opt + 32, 0x1000, 0x200)         # section, file alignment
    struct.pack_into("<H", head, opt + 40, 6)
    struct.pack_into("<H", head, opt + 48, 6)
    struct.pack_into("<I", head, opt + 56, 0x1000 + ((raw + 0xFFF) & ~0xFFF))  # image size
    struct.pack_into("<I", head, opt + 60, 0x200)                  # headers size
    struct.pack_into("<H", head, opt + 68, 2)                      # GUI subsystem
    struct.pack_into("<QQQQ", head, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", head, opt + 108, 16)                    # data directories
    sec = opt + 240
    head[sec:sec + 5] = b".text"
    struct.pack_into("<IIII", head, sec + 8, raw, 0x1000, raw, 0x200)
    struct.pack_into("<I", head, sec + 36, 0x60000020)
    return bytes(head) + b"\xc3" + os.urandom(raw - 1)


_SIGNING_EXTENSIONS = """[req]
distinguished_name=dn
[dn]
[ca_ext]
basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[cs_ext]
basicConstraints=critical,CA:false
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
"""


class CodeSigning:
    """A code-signing authority made for this run and trusted inside its namespace only."""

    _shared = None

    @classmethod
    def shared(cls) -> "CodeSigning":
        if cls._shared is None:
            cls._shared = cls()
        return cls._shared

    def __init__(self):
        session = harness.session()  # the namespace, with its own /etc/ssl/certs, exists now
        if not harness.in_namespace():
            raise harness.HarnessError("code-signing trust is only changed inside the test namespace")
        self.folder = os.path.join(session.root, "code-signing")
        os.makedirs(self.folder, exist_ok=True)
        self.config = os.path.join(self.folder, "ext.cnf")
        with open(self.config, "w") as f:
            f.write(_SIGNING_EXTENSIONS)
        self.ca_key = os.path.join(self.folder, "ca.key")
        self.ca_cert = os.path.join(self.folder, "ca.pem")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key,
                      "-out", self.ca_cert, "-days", "2", "-subj", "/CN=Teliv e2e code signing",
                      "-extensions", "ca_ext")
        with open(self.ca_cert) as src, open("/etc/ssl/certs/ca-certificates.crt", "a") as bundle:
            bundle.write("\n" + src.read())
        self._signers: dict[str, tuple[str, str]] = {}
        self._serial = 0

    def _openssl(self, *args: str):
        harness._check(["openssl", *args, "-config", self.config], timeout=60)

    def _signer(self, name: str) -> tuple[str, str]:
        if name not in self._signers:
            self._serial += 1
            stem = os.path.join(self.folder, f"signer{self._serial}")
            self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key",
                          "-out", stem + ".csr", "-subj", f"/CN={name}")
            harness._check(["openssl", "x509", "-req", "-in", stem + ".csr", "-CA", self.ca_cert,
                            "-CAkey", self.ca_key, "-set_serial", str(100 + self._serial),
                            "-days", "2", "-extfile", self.config, "-extensions", "cs_ext",
                            "-out", stem + ".pem"], timeout=60)
            self._signers[name] = (stem + ".pem", stem + ".key")
        return self._signers[name]

    def sign(self, image: bytes, publisher: str = TRUSTED_PUBLISHER) -> bytes:
        cert, key = self._signer(publisher)
        with tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            unsigned, signed = os.path.join(scratch, "in.exe"), os.path.join(scratch, "out.exe")
            with open(unsigned, "wb") as f:
                f.write(image)
            harness._check(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned,
                            "-out", signed], timeout=60)
            with open(signed, "rb") as f:
                return f.read()


# ---------------------------------------------------------------------------
# Pages that run a list of steps

# Runs the steps given as JSON and reports them: every step's result in order as "steps" at
# the end, a step with "report" also at once under that kind.
STEPS_JS = r"""
<script>
(async () => {
  const steps = %s;
  const api = window.__TETHER__;
  const files = {}, events = {}, results = [], pending = {};
  function b64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  }
  async function call(command, args) {
    try { return {ok: await api.core.invoke(command, args)}; } catch (e) { return {err: e}; }
  }
  const sleep = ms => new Promise(r => setTimeout(r, ms));
  async function run(step) {
    switch (step.op) {
      case "listen":
        events[step.event] = [];
        await api.event.listen(step.event, e => events[step.event].push(JSON.stringify(e.payload)));
        return null;
      case "fetch": {
        const response = await fetch(step.url, {cache: "no-store"});
        files[step.name] = new Uint8Array(await response.arrayBuffer());
        return files[step.name].length;
      }
      case "call":
        return call(step.command, step.bytes ? new Uint8Array(step.bytes) : step.args);
      case "start":
        pending[step.id] = call(step.command, step.args);
        return null;
      case "await":
        return await pending[step.id];
      case "stream": {
        const bytes = files[step.name], answers = [];
        let at = 0;
        for (const size of step.sizes) {
          answers.push(await call(step.command, {data: b64(bytes.subarray(at, at + size))}));
          at += size;
        }
        return answers;
      }
      case "events": {
        const until = Date.now() + step.timeout_ms;
        while ((events[step.event] || []).length < step.count && Date.now() < until) await sleep(20);
        await sleep(step.settle_ms || 0);
        return events[step.event] || [];
      }
    }
    return {err: "unknown step " + step.op};
  }
  for (const step of steps) {
    let result;
    try { result = await run(step); } catch (e) { result = {thrown: String(e)}; }
    results.push(result);
    if (step.report) await __report(step.report, {result});
  }
  __report("steps", {results});
})();
</script>
"""


def steps_page(steps) -> str:
    return STEPS_JS % json.dumps(steps)


def call(command, args=None, report=None, raw=None):
    step = {"op": "call", "command": command, "args": {} if args is None else args}
    if raw is not None:
        step["bytes"] = list(raw)
    if report:
        step["report"] = report
    return step


def start(command, args, id):
    """Calls without waiting for the answer; an await step with the same id takes it."""
    return {"op": "start", "command": command, "args": args, "id": id}


def await_answer(id, report=None):
    step = {"op": "await", "id": id}
    if report:
        step["report"] = report
    return step


def stream(command, name, sizes):
    return {"op": "stream", "command": command, "name": name, "sizes": list(sizes)}


def fetch(url, name, report=None):
    step = {"op": "fetch", "url": url, "name": name}
    if report:
        step["report"] = report
    return step


def pieces(total: int, size: int) -> list[int]:
    return [min(size, total - at) for at in range(0, total, size)]


def invalid(key, command, detail):
    return {"err": f"invalid args `{key}` for command `{command}`: {detail}"}


def progress(received, total):
    """The expected event text: keys in order, percent rounded half away from zero, capped."""
    if total == 0:
        percent = -1
    else:
        percent = min(100, int(received * 100 / total + 0.5))
    return json.dumps({"received": received, "total": total, "percent": percent}, separators=(",", ":"))


class DownloadTest(harness.E2ETestCase):
    def run_steps(self, steps, *argv, path=PANEL, timeout=60):
        self.page(path, steps_page(steps))
        self.shell = self.launch_shell(*argv)
        return self.wait_report("steps", timeout=timeout)["results"]

    def serve(self, path, data: bytes):
        self.route(path, data, content_type="application/octet-stream")
        return "https://" + harness.APP_HOST + path

    def download_folder(self, name):
        return os.path.join(self.dirs.tmp, name)

    def gated_installer(self, name, path_arg):
        """A stand-in for `name` that waits until release() before it reads the installer it
        was given (argument number path_arg) and notes that file's SHA-256."""
        self.gate = os.path.join(self.dirs.base, f"{name}.gate")
        self.hashes = os.path.join(self.dirs.base, f"{name}.hashes")
        os.mkfifo(self.gate)
        self.stub(name, f'read _ < "{self.gate}"\n'
                        f'sum=$(sha256sum < "${{{path_arg}}}" | cut -d" " -f1)\n'
                        f'echo "$sum" >> "{self.hashes}"')

    def release(self, count):
        """Lets the count-th start of the gated stand-in read its file; answers its hash."""
        with open(self.gate, "w") as f:
            f.write("go\n")
        return harness._wait_until(lambda: self.read_hashes()[count - 1:count], 15,
                                   f"the installer hash number {count}")[0]

    def read_hashes(self):
        if not os.path.exists(self.hashes):
            return []
        with open(self.hashes) as f:
            return f.read().split()

    def assert_private_copy(self, ran, original):
        """The installer ran from a private folder of its own inside the download folder."""
        self.assertNotEqual(ran, original)
        self.assertEqual(os.path.basename(ran), os.path.basename(original))
        own = os.path.dirname(ran)
        self.assertEqual(os.path.dirname(own), os.path.dirname(original))
        self.assertTrue(os.path.basename(own).startswith("taken-"), ran)


class ProgressEvents(DownloadTest):
    def test_streamed_update_reports_its_progress_to_the_page(self):
        data = os.urandom(5 * MIB)
        url = self.serve("/files/update.exe", data)
        # 131072 of 5 MiB is exactly 2.5 %: it rounds away from zero to 3, not to the even 2.
        sizes = [131072, 2 * MIB - 131072, 2 * MIB, MIB - 1, 1]
        event = "teliv://update-progress"
        results = self.run_steps([
            {"op": "listen", "event": event},
            fetch(url, "update"),
            call("teliv_update_begin", {"filename": "update.exe", "total": len(data)}),
            stream("teliv_update_chunk", "update", sizes),
            {"op": "events", "event": event, "count": len(sizes), "timeout_ms": 10000},
        ])
        begin, answers, events = results[2], results[3], results[4]
        path = os.path.join(self.download_folder("teliv-update"), "update.exe")
        self.assertEqual(begin, {"ok": path})
        counts = [sum(sizes[:i + 1]) for i in range(len(sizes))]
        self.assertEqual(answers, [{"ok": n} for n in counts])
        self.assertEqual(events, [progress(n, len(data)) for n in counts])
        self.assertEqual([json.loads(e)["percent"] for e in events], [3, 40, 80, 100, 100])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_percent_without_total_past_total_and_only_for_the_update_slot(self):
        event = "teliv://update-progress"
        one, nine, three = "AQ==", "AQIDBAUGBwgJ", "AQID"
        results = self.run_steps([
            {"op": "listen", "event": event},
            call("teliv_update_begin", {"filename": "small.exe", "total": 8}),
            call("teliv_update_chunk", {"data": one}),        # 12.5 % rounds up to 13
            call("teliv_update_chunk", {"data": nine}),       # 10 of 8 bytes: capped at 100
            call("teliv_update_chunk", {"data": "!"}),        # refused: no event
            call("teliv_update_begin", {"filename": "nototal.exe"}),
            call("teliv_update_chunk", {"data": three}),
            call("teliv_update_begin", {"filename": "nulltotal.exe", "total": None}),
            call("teliv_update_chunk", {"data": ""}),         # an empty chunk still reports
            call("teliv_dovrel_begin", {"filename": "other.exe", "total": 3}),
            call("teliv_dovrel_chunk", {"data": three}),      # the Dovrel slot has no event
            {"op": "events", "event": event, "count": 4, "timeout_ms": 10000, "settle_ms": 500},
        ])
        self.assertEqual(results[2:4], [{"ok": 1}, {"ok": 10}])
        self.assertEqual(results[4], {"err": "bad base64"})
        self.assertEqual(results[6], {"ok": 3})
        self.assertEqual(results[8], {"ok": 0})
        self.assertEqual(results[10], {"ok": 3})
        self.assertEqual(results[11], [progress(1, 8), progress(10, 8), progress(3, 0), progress(0, 0)])
        self.assertEqual([json.loads(e)["percent"] for e in results[11]], [13, 100, -1, -1])


class ArgumentDecoding(DownloadTest):
    def test_arguments_through_a_real_page(self):
        begin = "teliv_update_begin"
        update = self.download_folder("teliv-update")
        dovrel = self.download_folder("teliv-dovrel")
        cases = [
            # step, expected answer
            (call("teliv_update_install"), {"err": "no download in progress"}),
            (call(begin, {"filename": "a.exe", "total": -1}),
             invalid("total", begin, "invalid value: -1, expected an integer from 0 to 18446744073709551615")),
            (call(begin, {"filename": "a.exe", "total": 1.5}),
             invalid("total", begin, "invalid value: 1.5, expected an integer from 0 to 18446744073709551615")),
            (call(begin, {"filename": "a.exe", "total": "5"}),
             invalid("total", begin, "[json.exception.type_error.302] type must be number, but is string")),
            # `filename` is decoded before `total`.
            (call(begin, {"total": -1}),
             invalid("filename", begin, f"command {begin} missing required key filename")),
            (call(begin, {"filename": 7}),
             invalid("filename", begin, "[json.exception.type_error.302] type must be string, but is number")),
            (call(begin, raw=b"\x01\x02\x03"),
             invalid("filename", begin, f"command {begin} expected a value for key filename "
                                        "but the IPC call used a bytes payload")),
            (call("teliv_update_chunk", raw=b"\x01"),
             invalid("data", "teliv_update_chunk", "command teliv_update_chunk expected a value for "
                                                   "key data but the IPC call used a bytes payload")),
            (call("teliv_dovrel_install", raw=b"\x01"),
             invalid("kind", "teliv_dovrel_install", "command teliv_dovrel_install expected a value for "
                                                     "key kind but the IPC call used a bytes payload")),
            # No JSON arguments: the payload is not looked at.
            (call("teliv_dovrel_cancel", raw=b"\x01"), {"ok": None}),
            (call("teliv_dovrel_chunk", {"data": "AQID"}), {"err": "no download in progress"}),
            (call("teliv_dovrel_chunk", {"data": "AQ*D"}), {"err": "bad base64"}),
            (call("teliv_dovrel_install", {"kind": None}), {"err": "no download in progress"}),
            (call(begin, {"filename": "a.exe"}), {"ok": os.path.join(update, "a.exe")}),
            (call(begin, {"filename": "../x.exe", "total": None}), {"ok": os.path.join(update, "x.exe")}),
            (call(begin, {"filename": "notes.txt"}), {"err": "unsupported installer kind"}),
            (call("teliv_dovrel_begin", {"filename": "Setup App.exe", "slot": 7}),
             {"ok": os.path.join(dovrel, "SetupApp.exe")}),
            (call("teliv_dovrel_chunk", {"data": "AQID", "slot": "UpdateSlot"}), {"ok": 3}),
            (call("teliv_dovrel_cancel", {"slot": 1}), {"ok": None}),
            (call("teliv_dovrel_chunk", {"data": "AQID"}), {"err": "no download in progress"}),
            (call("teliv_dovrel_launch", {}),
             invalid("path", "teliv_dovrel_launch", "command teliv_dovrel_launch missing required key path")),
            (call("teliv_dovrel_launch", {"path": "/usr/bin/true"}), {"err": "not a Teliv program"}),
            (call("teliv_rd_set_password", {}),
             invalid("password", "teliv_rd_set_password",
                     "command teliv_rd_set_password missing required key password")),
        ]
        results = self.run_steps([step for step, _ in cases])
        for (step, expected), got in zip(cases, results):
            with self.subTest(step=step):
                self.assertEqual(got, expected)
        self.assertFalse(os.path.exists(os.path.join(dovrel, "SetupApp.exe")))


class RemoteDesktop(DownloadTest):
    def test_every_engine_command_answers_that_this_is_not_the_remote_desktop_app(self):
        # An engine beside the shell would be found; this build never looks.
        self.stub("powershell")
        refused = {"err": "not the remote-desktop app"}
        steps = [call("teliv_rd_info"), call("teliv_rd_info"), call("teliv_rd_start"),
                 call("teliv_rd_new_password"), call("teliv_rd_set_password", {"password": "x"}),
                 call("teliv_rd_set_password", {"password": "a long enough secret"})]
        self.assertEqual(self.run_steps(steps), [refused] * len(steps))
        self.assertEqual(self.stub_calls("powershell"), [])


class DovrelInstall(DownloadTest):
    def test_installer_runs_through_cmd_and_is_deleted(self):
        signing = CodeSigning.shared()
        signed = signing.sign(pe_image(MIB))
        failing = signing.sign(pe_image(64 * 1024))
        unsigned = pe_image(64 * 1024)
        stranger = signing.sign(pe_image(64 * 1024), publisher="Someone Else")
        # The stand-in writes to its output streams and ends with the code the installer's name
        # asks for.
        self.stub("cmd", 'echo "installer says ${5##*/}"; echo "installer warns" >&2\n'
                         'case "$5" in *Fail*) exit 3;; esac; exit 0')
        folder = self.download_folder("teliv-dovrel")

        def download(name, data, url):
            return [fetch(url, name),
                    call("teliv_dovrel_begin", {"filename": name, "total": len(data)}),
                    stream("teliv_dovrel_chunk", name, pieces(len(data), 256 * 1024))]

        steps = (download("TelivSetup.exe", signed, self.serve("/f/1", signed))
                 + [call("teliv_dovrel_install", {"kind": "exe"}), call("teliv_dovrel_install")]
                 + download("TelivFail.exe", failing, self.serve("/f/2", failing))
                 + [call("teliv_dovrel_install", {})]
                 + download("Unsigned.exe", unsigned, self.serve("/f/3", unsigned))
                 + [call("teliv_dovrel_install")]
                 + download("Stranger.exe", stranger, self.serve("/f/4", stranger))
                 + [call("teliv_dovrel_install")])
        results = self.run_steps(steps)
        self.assertEqual(results[3:5], [{"ok": {"exit": 0}}, {"err": "no download in progress"}])
        self.assertEqual(results[8], {"ok": {"exit": 3}})
        self.assertEqual(results[12], {"err": "installer signature is not valid"})
        self.assertEqual(results[16], {"err": "installer publisher is not trusted"})
        calls = self.stub_calls("cmd")
        self.assertEqual(len(calls), 2)
        for ran, name in zip(calls, ("TelivSetup.exe", "TelivFail.exe")):
            self.assertEqual(ran, ["/C", "start", "", "/wait", ran[4], "/S"])
            self.assert_private_copy(ran[4], os.path.join(folder, name))
        self.assertEqual(os.listdir(folder), [])
        # The installers wrote to the shell's own streams.
        shell_out = self.shell.stdout()
        self.assertIn("installer says TelivSetup.exe\n", shell_out)
        self.assertIn("installer says TelivFail.exe\n", shell_out)
        self.assertEqual(self.shell.stderr().count("installer warns\n"), 2)

    def test_installed_programs_and_launch(self):
        listing = [{"key": "TelivApp", "name": "Teliv App", "version": "2.1", "location": "",
                    "icon": '"C:\\Program Files\\Teliv App\\app.exe",0'}]
        answer = os.path.join(self.dirs.base, "listing.json")
        with open(answer, "w") as f:
            f.write("\ufeff" + json.dumps(listing[0]) + "\r\n")
        self.stub("powershell", f'cat "{answer}"')
        self.stub("explorer.exe")
        app = os.path.join(self.dirs.base, "Teliv App")
        os.makedirs(app)
        for name in ("unins000.exe", "App.exe", "app.exe"):
            open(os.path.join(app, name), "w").close()
        results = self.run_steps([
            call("teliv_dovrel_installed"),
            call("teliv_dovrel_launch", {"path": f'"{app}"'}),
            call("teliv_dovrel_launch", {"path": os.path.join(self.dirs.base, "teliv-missing")}),
        ])
        self.assertEqual(results[0], {"ok": [dict(listing[0], location="C:\\Program Files\\Teliv App")]})
        self.assertEqual(results[1:], [{"ok": None}, {"err": "not installed"}])
        query = self.stub_calls("powershell")
        self.assertEqual(len(query), 1)
        self.assertEqual(query[0][:5], ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"])
        self.assertEqual(self.wait_stub_call("explorer.exe"), [[os.path.join(app, "App.exe")]])


class UpdateInstall(DownloadTest):
    def test_refused_updates_start_nothing_and_a_signed_one_ends_the_shell(self):
        signing = CodeSigning.shared()
        signed = signing.sign(pe_image(MIB))
        unsigned = pe_image(256 * 1024)
        stranger = signing.sign(pe_image(256 * 1024), publisher="Someone Else")
        self.stub("cmd")
        folder = self.download_folder("teliv-update")

        def download(name, data, url, total=None, sizes=None):
            return [fetch(url, name),
                    call("teliv_update_begin", {"filename": name, "total": total or len(data)}),
                    stream("teliv_update_chunk", name, sizes or pieces(len(data), 256 * 1024))]

        steps = (download("Unsigned.exe", unsigned, self.serve("/u/1", unsigned))
                 + [call("teliv_update_install"), call("teliv_update_install")]
                 + download("Stranger.exe", stranger, self.serve("/u/2", stranger))
                 + [call("teliv_update_install")]
                 + download("Short.exe", signed, self.serve("/u/3", signed), total=len(signed) + 1)
                 + [call("teliv_update_install")]
                 + download("TelivUpdate.exe", signed, self.serve("/u/4", signed))
                 + [call("teliv_update_install", report="installed")])
        self.page(PANEL, steps_page(steps))
        shell = self.launch_shell()
        installed = self.wait_report("installed", timeout=60)
        ended = self.wait_exit_time(shell, timeout=10)
        results = self.wait_report("steps", timeout=5)["results"]

        self.assertEqual(results[3:5], [{"err": "installer signature is not valid"}] * 2)
        self.assertEqual(results[8], {"err": "installer publisher is not trusted"})
        self.assertEqual(results[12], {"err": "size mismatch"})
        path = os.path.join(folder, "TelivUpdate.exe")
        calls = self.stub_calls("cmd")
        self.assertEqual(len(calls), 1)
        ran = calls[0][3]
        self.assertEqual(calls[0], ["/C", "start", "", ran, "/S", "/UPDATE", "/R"])
        self.assert_private_copy(ran, path)
        # The answer is the file that was started.
        self.assertEqual(installed["result"], {"ok": ran})
        # The installer is left for the installer, in its own folder; refused downloads stay.
        self.assertEqual(sorted(os.listdir(folder)),
                         ["Short.exe", "Stranger.exe", "Unsigned.exe", os.path.basename(os.path.dirname(ran))])
        self.assertEqual(os.listdir(os.path.dirname(ran)), ["TelivUpdate.exe"])
        self.assertEqual(shell.returncode, 0)
        # The page had its answer; the shell went about 0.9 s later.
        self.assertGreater(ended - installed.received, 0.6)
        self.assertLess(ended - installed.received, 5 * harness.timeout_scale())

    @staticmethod
    def wait_exit_time(proc, timeout):
        deadline = time.monotonic() + timeout * harness.timeout_scale()
        while proc.running():
            if time.monotonic() > deadline:
                raise harness.HarnessTimeout(f"{proc.name} did not exit within {timeout}s")
            time.sleep(0.01)
        return time.monotonic()


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


class InstallerSwaps(DownloadTest):
    """What was verified is what runs, whatever the page sends into the slot afterwards."""

    def test_a_self_update_runs_the_verified_bytes_after_the_page_rewrites_its_slot(self):
        signed = CodeSigning.shared().sign(pe_image(256 * 1024))
        unsigned = pe_image(256 * 1024)
        self.gated_installer("cmd", 4)
        folder = self.download_folder("teliv-update")
        name = "TelivUpdate.exe"
        steps = [fetch(self.serve("/u/signed", signed), "signed"),
                 fetch(self.serve("/u/unsigned", unsigned), "unsigned"),
                 call("teliv_update_begin", {"filename": name, "total": len(signed)}),
                 stream("teliv_update_chunk", "signed", [len(signed)]),
                 call("teliv_update_install"),
                 # The same name again, at once: the file is emptied and refilled.
                 call("teliv_update_begin", {"filename": name, "total": len(unsigned)}),
                 stream("teliv_update_chunk", "unsigned", [len(unsigned)])]
        self.page(PANEL, steps_page(steps))
        shell = self.launch_shell()
        results = self.wait_report("steps", timeout=60)["results"]
        path = os.path.join(folder, name)
        self.assertEqual(results[5:], [{"ok": path}, [{"ok": len(unsigned)}]])
        [ran] = self.wait_stub_call("cmd")
        self.assert_private_copy(ran[3], path)
        self.assertEqual(results[4], {"ok": ran[3]})
        # Only now may the installer read its file: after the page rewrote the slot's.
        self.assertEqual(self.release(1), sha256(signed))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), unsigned)  # the page's new download is its own file
        self.assertEqual(shell.wait_exit(15), 0)

    def test_a_dovrel_install_runs_its_own_bytes_and_a_new_same_name_download_survives(self):
        signing = CodeSigning.shared()
        first = signing.sign(pe_image(256 * 1024))
        second = signing.sign(pe_image(300 * 1024))
        self.gated_installer("cmd", 5)
        released = threading.Event()

        def held(request):
            released.wait(30 * harness.timeout_scale())
            return b"go"

        self.route("/hold", handler=held)
        folder = self.download_folder("teliv-dovrel")
        name = "TelivSetup.exe"
        steps = [fetch(self.serve("/d/1", first), "first"),
                 fetch(self.serve("/d/2", second), "second"),
                 call("teliv_dovrel_begin", {"filename": name, "total": len(first)}),
                 stream("teliv_dovrel_chunk", "first", pieces(len(first), 64 * 1024)),
                 start("teliv_dovrel_install", {}, "first"),
                 # Held until the first installer runs; then a new download of the same name.
                 fetch("https://" + harness.APP_HOST + "/hold", "hold"),
                 call("teliv_dovrel_begin", {"filename": name, "total": len(second)}),
                 stream("teliv_dovrel_chunk", "second", pieces(len(second), 64 * 1024)),
                 fetch(self.serve("/mark", b"x"), "mark", report="swapped"),
                 await_answer("first"),
                 call("teliv_dovrel_install")]
        self.page(PANEL, steps_page(steps))
        self.launch_shell()
        [ran] = self.wait_stub_call("cmd")
        path = os.path.join(folder, name)
        self.assert_private_copy(ran[4], path)
        released.set()
        self.wait_report("swapped", timeout=30)
        # The running installer reads its own file after the page refilled the slot's.
        self.assertEqual(self.release(1), sha256(first))
        second_run = self.wait_stub_call("cmd", count=2)[1]
        self.assert_private_copy(second_run[4], path)
        self.assertNotEqual(second_run[4], ran[4])
        self.assertEqual(self.release(2), sha256(second))
        results = self.wait_report("steps", timeout=30)["results"]
        self.assertEqual(results[6], {"ok": path})
        self.assertEqual(results[7], [{"ok": n} for n in range(64 * 1024, len(second), 64 * 1024)] + [{"ok": len(second)}])
        self.assertEqual(results[9:], [{"ok": {"exit": 0}}, {"ok": {"exit": 0}}])
        self.assertEqual(os.listdir(folder), [])

    def test_launch_starts_no_download_and_no_path_outside_the_platform(self):
        payload = pe_image(64 * 1024)
        self.stub("explorer.exe")
        app = os.path.join(self.dirs.base, "Teliv App")
        os.makedirs(app)
        open(os.path.join(app, "App.exe"), "w").close()
        folder = self.download_folder("teliv-dovrel")
        up = "/".join([".."] * folder.count("/"))
        steps = [fetch(self.serve("/p", payload), "payload"),
                 call("teliv_dovrel_begin", {"filename": "payload.exe"}),
                 stream("teliv_dovrel_chunk", "payload", [len(payload)]),
                 call("teliv_dovrel_launch", {"path": os.path.join(folder, "payload.exe")}),
                 call("teliv_dovrel_launch", {"path": f'"{folder}/payload.exe"'}),
                 call("teliv_dovrel_launch", {"path": f"{folder}/{up}/usr/bin/id"}),
                 call("teliv_dovrel_launch", {"path": f"{app}/App.exe\0/usr/bin/id"}),
                 call("teliv_dovrel_launch", {"path": os.path.join(app, "App.exe")})]
        results = self.run_steps(steps)
        self.assertEqual(results[1], {"ok": os.path.join(folder, "payload.exe")})
        self.assertEqual(results[3:], [{"err": "a download cannot be launched"}] * 2 + [
            {"err": "not a Teliv program"}, {"err": "path holds a NUL character"}, {"ok": None}])
        # The one real program is the only start.
        self.assertEqual(self.wait_stub_call("explorer.exe"), [[os.path.join(app, "App.exe")]])


class PlantedFolders(DownloadTest):
    """Download folders that another local user holds, or that others could read."""

    def test_a_folder_planted_by_another_user_gives_way_to_one_of_our_own(self):
        signed = CodeSigning.shared().sign(pe_image(128 * 1024))
        self.stub("cmd")
        os.chmod(self.dirs.tmp, 0o1777)  # a shared temporary folder
        planted = self.download_folder("teliv-dovrel")
        os.mkdir(planted)
        os.chmod(planted, 0o777)
        os.chown(planted, 65534, 65534)  # as another local user would leave it
        update = self.download_folder("teliv-update")
        os.mkdir(update)
        os.chmod(update, 0o755)
        steps = [fetch(self.serve("/s", signed), "signed"),
                 call("teliv_dovrel_begin", {"filename": "TelivSetup.exe", "total": len(signed)}),
                 stream("teliv_dovrel_chunk", "signed", [len(signed)]),
                 call("teliv_dovrel_install"),
                 call("teliv_update_begin", {"filename": "TelivUpdate.exe"})]
        results = self.run_steps(steps)
        path = results[1]["ok"]
        own = os.path.dirname(path)
        self.assertEqual(os.path.dirname(own), self.dirs.tmp)
        self.assertTrue(os.path.basename(own).startswith("teliv-dovrel-"), own)
        info = os.lstat(own)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (os.geteuid(), 0o700))
        self.assertEqual(results[2:4], [[{"ok": len(signed)}], {"ok": {"exit": 0}}])
        [ran] = self.stub_calls("cmd")
        self.assert_private_copy(ran[4], path)
        self.assertEqual(os.listdir(planted), [])
        self.assertEqual(os.stat(planted).st_uid, 65534)
        # A folder of our own that others could read is closed and used.
        self.assertEqual(results[4], {"ok": os.path.join(update, "TelivUpdate.exe")})
        self.assertEqual(stat.S_IMODE(os.stat(update).st_mode), 0o700)


if __name__ == "__main__":
    harness.main()
