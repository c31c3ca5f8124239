"""What the web engine downloads by itself, in the real shell: a link with a "download"
attribute, a response sent as an attachment (into a frame or the main frame), from the panel,
from frames of other origins inside it and from the main window on another platform host. Each
file lands in HOME's Downloads under its cleaned name, never over an existing file, never
partially under its final name; and none of them, nor any slot download, starts through
teliv_dovrel_launch under any name, link, /proc path or bind mount."""
import base64
import json
import os
import stat
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import page_driver  # noqa: E402

PANEL = "/app/vantoris"
PLATFORM = "www.teliv.com"
FOREIGN = "evil.example"
REFUSED = {"ok": False, "error": "a download cannot be launched"}
STARTED = {"ok": True, "value": None}

# Runs the actions given as JSON once the page has loaded, in order, reporting each:
#   {way: "anchor", url, name}  clicks a link to url with download=name
#   {way: "frame", url}         loads url into a new frame
#   {way: "navigate", url}      sends the page's own frame to url
#   {way: "hold", url}          waits for url to answer (the test releases it)
TRIGGER_JS = r"""<script>
window.addEventListener("load", async () => {
  for (const act of %s) {
    if (act.way === "anchor") {
      const a = document.createElement("a");
      a.href = act.url;
      a.download = act.name;
      document.body.appendChild(a);
      a.click();
    } else if (act.way === "frame") {
      const f = document.createElement("iframe");
      f.src = act.url;
      document.body.appendChild(f);
    } else if (act.way === "navigate") {
      location.assign(act.url);
    } else if (act.way === "hold") {
      // A download of the main frame stops the loads of its document, this one too if it was
      // under way: it is asked again until it answers.
      for (;;) {
        try { await fetch(act.url, {cache: "no-store"}); break; }
        catch (e) { await new Promise(resolve => setTimeout(resolve, 100)); }
      }
    }
    // Not awaited: a report under way when the main frame's download stops the document's
    // loads may never settle.
    __report("triggered", {way: act.way, url: act.url});
  }
});
</script>"""


def triggers(*actions) -> str:
    return TRIGGER_JS % json.dumps(list(actions))


def anchor(url, name):
    return {"way": "anchor", "url": url, "name": name}


def frame(url):
    return {"way": "frame", "url": url}


def navigate(url):
    return {"way": "navigate", "url": url}


def hold(url):
    return {"way": "hold", "url": url}


class EngineDownloadTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.driver = page_driver.Driver(self)
        self.downloads = os.path.join(self.dirs.home, "Downloads")
        self.stub("explorer.exe")

    # -- what the fake platform serves

    def serve(self, path, kind, filename=None, size=200 * 1024):
        """Random bytes at `path` (any host): "shown" as text the view shows (a link's download
        attribute makes it a download), "attachment" as an attachment named `filename`,
        "unshowable" as application/octet-stream."""
        data = os.urandom(size)
        headers = {}
        if kind == "attachment":
            headers["Content-Disposition"] = f"attachment; {filename}"
        content_type = "application/octet-stream" if kind == "unshowable" else "text/plain"
        self.route(path, data, content_type=content_type, headers=headers)
        return data

    def held(self, path):
        """`path` answers once release() of the answered event is called."""
        release = threading.Event()

        def answer(request):
            release.wait(60 * harness.timeout_scale())
            return b"go"

        self.route(path, handler=answer)
        return release

    # -- the download folder

    def listing(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def wait_saved(self, expected: dict, timeout=30):
        """Waits until the download folder holds exactly the names of `expected` (name -> bytes,
        or None for a file whose bytes are checked elsewhere), each at its full size: a file
        only gets its final name once complete, and the engine's private folders are gone."""
        def sizes_match():
            if self.listing() != sorted(expected):
                return False
            return all(data is None or os.path.getsize(os.path.join(self.downloads, name)) == len(data)
                       for name, data in expected.items())

        try:
            harness._wait_until(sizes_match, timeout, f"{sorted(expected)} in Downloads")
        except harness.HarnessTimeout as e:
            raise harness.HarnessTimeout(f"{e}; it holds {self.listing()}") from None
        for name, data in expected.items():
            if data is not None:
                self.assertEqual(self.read(name), data, name)

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def folder_outside_home(self, name):
        path = os.path.join(self.dirs.base, name)
        os.makedirs(path, exist_ok=True)
        return path

    def installed_program(self):
        """A program installed in a Teliv folder elsewhere: the one launch that starts."""
        program = os.path.join(self.folder_outside_home("Teliv Real"), "App.exe")
        open(program, "w").close()
        return program

    def launches(self, page, paths):
        return [self.driver.call(page, "teliv_dovrel_launch", {"path": path}) for path in paths]

    def assert_only_start(self, page, program):
        """Launching `program` starts it, and it is the only program Explorer was ever given:
        the refusals before it started nothing."""
        self.assertEqual(self.driver.call(page, "teliv_dovrel_launch", {"path": program}), STARTED)
        self.assertEqual(self.wait_stub_call("explorer.exe"), [[program]])

    def ways_to_reach(self, saved, tag):
        """The saved file, a hard link and a symbolic link to it in folders outside HOME, the
        hard link's folder, and the file through /proc."""
        linked = self.folder_outside_home(f"Teliv App {tag}")
        hard = os.path.join(linked, "App.exe")
        os.link(saved, hard)
        soft = os.path.join(self.folder_outside_home("Teliv Links"), f"{tag}.exe")
        os.symlink(saved, soft)
        return [saved, hard, linked, soft, "/proc/self/root" + saved]


class EveryWay(EngineDownloadTest):
    def test_the_panel_and_frames_inside_it_save_under_cleaned_free_names(self):
        served = {
            # a link with a download attribute, from the panel
            "notes": self.serve("/dl/notes", "shown"),
            # an attachment loaded into a frame, its name with folder steps
            "report": self.serve("/dl/report", "attachment", 'filename="../../Teliv Report.pdf"'),
            # a link of a foreign frame, named for a hidden file two folders up
            "profile": self.serve("/dl/profile", "shown"),
            # an attachment in a platform host's frame, its name all outside ASCII
            "persian": self.serve("/dl/persian", "attachment", "filename*=UTF-8''%D8%AA%D9%84%DB%8C%D9%88"),
            # a link of that frame with a name of 204 bytes
            "long": self.serve("/dl/long", "shown"),
            # what the view cannot show: the engine ignores it
            "tool": self.serve("/dl/Teliv%20Tool.exe", "unshowable"),
            "again": self.serve("/dl/again", "shown"),
        }
        long_name = "a" * 100 + "b" * 100 + ".txt"
        self.page("/frame1", triggers(anchor("/dl/profile", "..\\..\\.profile")), host=FOREIGN)
        self.page("/frame1", triggers(frame("/dl/persian"), anchor("/dl/long", long_name)), host=PLATFORM)
        self.page("/frame2", triggers(anchor("/dl/again", "Teliv Notes (1).txt")), host=PLATFORM)
        second_round = self.held("/hold/second")
        self.driver.page(PANEL, triggers(
            frame("/dl/Teliv%20Tool.exe"),
            anchor("/dl/notes", "Teliv Notes (1).txt"),
            frame("/dl/report"),
            frame(f"https://{FOREIGN}/frame1"),
            frame(f"https://{PLATFORM}/frame1"),
            hold("/hold/second"),
            # The same names again, one from the panel and one from a frame at once.
            anchor("/dl/notes", "Teliv Notes (1).txt"),
            frame("/dl/report"),
            frame(f"https://{PLATFORM}/frame2")))
        self.launch_shell()
        self.driver.wait_ready(PANEL)

        first = {"TelivNotes1.txt": served["notes"], "TelivReport.pdf": served["report"],
                 "profile": served["profile"], "download": served["persian"],
                 long_name[-128:]: served["long"]}
        self.wait_saved(first)
        self.assertEqual(len(long_name[-128:]), 128)
        info = os.stat(self.downloads)
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (0o700, os.geteuid()))
        self.wait_request("/dl/Teliv%20Tool.exe")
        before = {name: os.stat(os.path.join(self.downloads, name)) for name in first}

        second_round.set()
        self.wait_saved(dict(first, **{"TelivNotes1-1.txt": None, "TelivNotes1-2.txt": None,
                                       "TelivReport-1.pdf": served["report"]}))
        # The two of the same name both survive, whichever came first.
        self.assertEqual({self.read("TelivNotes1-1.txt"), self.read("TelivNotes1-2.txt")},
                         {served["notes"], served["again"]})
        for name, old in before.items():
            now = os.stat(os.path.join(self.downloads, name))
            self.assertEqual((now.st_ino, now.st_mtime_ns, now.st_size), (old.st_ino, old.st_mtime_ns, old.st_size), name)
        self.assertFalse(os.path.exists(os.path.join(self.dirs.home, ".profile")))

        paths = [self.downloads]
        for i, name in enumerate(self.listing()):
            paths += self.ways_to_reach(os.path.join(self.downloads, name), i)
        for path, answer in zip(paths, self.launches(PANEL, paths)):
            self.assertEqual(answer, REFUSED, path)
        self.assert_only_start(PANEL, self.installed_program())

    def test_the_main_window_on_another_platform_host_saves_beside_the_users_own_files(self):
        os.makedirs(self.downloads)
        os.chmod(self.downloads, 0o755)
        own = os.path.join(self.downloads, "TelivReport.pdf")
        with open(own, "wb") as f:
            f.write(b"the user's own report")
        before = os.stat(own)
        linked = self.serve("/dl/linked", "shown")
        attached = self.serve("/dl/attached", "attachment", 'filename="Teliv Report.pdf"')
        # The main frame's navigation waits for the link's download (it would cancel one still
        # starting) and turns into a download that keeps the page; the page then moves on to a
        # driven page (one driven while its main frame downloads could lose a call under way).
        navigation, leave = self.held("/hold/navigation"), self.held("/hold/leave")
        caller = "/caller"
        self.driver.page(PANEL)
        self.page("/host", triggers(anchor("/dl/linked", "Teliv Report.pdf"), hold("/hold/navigation"),
                                    navigate("/dl/attached"), hold("/hold/leave"), navigate(caller)),
                  host=PLATFORM)
        self.driver.page(caller, host=PLATFORM)
        self.launch_shell()
        self.driver.wait_ready(PANEL)
        self.driver.navigate(PANEL, f"https://{PLATFORM}/host")

        self.wait_saved({"TelivReport.pdf": b"the user's own report", "TelivReport-1.pdf": linked})
        navigation.set()
        self.wait_saved({"TelivReport.pdf": b"the user's own report", "TelivReport-1.pdf": linked,
                         "TelivReport-2.pdf": attached})
        now = os.stat(own)
        self.assertEqual((now.st_ino, now.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(stat.S_IMODE(os.stat(self.downloads).st_mode), 0o755)
        leave.set()
        self.driver.wait_ready(caller)
        paths = [own, self.downloads]
        for i, name in enumerate(("TelivReport-1.pdf", "TelivReport-2.pdf")):
            paths += self.ways_to_reach(os.path.join(self.downloads, name), i)
        for path, answer in zip(paths, self.launches(caller, paths)):
            self.assertEqual(answer, REFUSED, path)
        self.assert_only_start(caller, self.installed_program())


class NothingPartial(EngineDownloadTest):
    def test_a_download_shows_up_only_complete_and_a_failed_one_leaves_nothing(self):
        size = 256 * 1024
        halfway = {name: threading.Event() for name in ("slow", "broken")}
        release = {name: threading.Event() for name in ("slow", "broken")}
        data = {name: os.urandom(size) for name in ("slow", "broken")}

        def streamed(name):
            def answer(request):
                request.send_head(200, {"Content-Disposition": f'attachment; filename="Teliv {name}.bin"'},
                                  content_type="application/octet-stream", length=size)
                request.write(data[name][:size // 2])
                halfway[name].set()
                release[name].wait(60 * harness.timeout_scale())
                if name == "broken":
                    request.abort()
                else:
                    request.write(data[name][size // 2:])
            return answer

        for name in data:
            self.route(f"/dl/{name}", handler=streamed(name))
        self.driver.page(PANEL, triggers(frame("/dl/slow"), frame("/dl/broken")))
        self.launch_shell()
        self.driver.wait_ready(PANEL)
        for name in data:
            self.assertTrue(halfway[name].wait(30 * harness.timeout_scale()), name)

        # Half of each body has been written by the engine, into private folders of their own.
        def staged():
            entries = self.listing()
            files = [os.path.join(self.downloads, e, f) for e in entries
                     if os.path.isdir(os.path.join(self.downloads, e))
                     for f in os.listdir(os.path.join(self.downloads, e))]
            written = [f for f in files if os.path.getsize(f) >= size // 2]
            return len(entries) == 2 and len(written) == 2 and written

        partial = harness._wait_until(staged, 30, "both halves written")
        for entry in self.listing():
            self.assertTrue(entry.startswith(".teliv-download-"), entry)
            info = os.lstat(os.path.join(self.downloads, entry))
            self.assertTrue(stat.S_ISDIR(info.st_mode))
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(self.launches(PANEL, partial), [REFUSED] * 2)

        release["broken"].set()
        harness._wait_until(lambda: len(self.listing()) == 1, 30, "the failed download's folder to go")
        release["slow"].set()
        self.wait_saved({"Telivslow.bin": data["slow"]})
        self.assert_only_start(PANEL, self.installed_program())


class SlotDownloads(EngineDownloadTest):
    def test_slot_downloads_are_refused_through_hard_links_renames_and_bind_mounts(self):
        payload = os.urandom(64 * 1024)
        data = base64.b64encode(payload).decode()
        folder = os.path.join(self.dirs.tmp, "teliv-dovrel")
        self.driver.page(PANEL)
        self.launch_shell()
        self.driver.wait_ready(PANEL)
        for name in ("TelivOther.exe", "TelivSetup.exe"):  # the second stays in the slot
            self.assertEqual(self.driver.value(PANEL, "teliv_dovrel_begin", {"filename": name}),
                             os.path.join(folder, name))
            self.assertEqual(self.driver.value(PANEL, "teliv_dovrel_chunk", {"data": data}), len(payload))

        linked = self.folder_outside_home("Teliv Linked")
        os.link(os.path.join(folder, "TelivSetup.exe"), os.path.join(linked, "App.exe"))
        moved = self.folder_outside_home("Teliv Moved")
        os.rename(os.path.join(folder, "TelivOther.exe"), os.path.join(moved, "App.exe"))
        mounted = self.folder_outside_home("Teliv Mount")
        harness._check(["mount", "--bind", folder, mounted])
        self.addCleanup(harness._run, ["umount", "-l", mounted])
        paths = [os.path.join(linked, "App.exe"), linked, os.path.join(moved, "App.exe"), moved,
                 os.path.join(mounted, "TelivSetup.exe"), mounted, folder]
        self.assertEqual(self.launches(PANEL, paths), [REFUSED] * len(paths))
        # Deleting its name in the slot's folder does not make the file launchable elsewhere.
        self.assertEqual(self.driver.value(PANEL, "teliv_dovrel_cancel"), None)
        self.assertFalse(os.path.exists(os.path.join(folder, "TelivSetup.exe")))
        self.assertEqual(self.launches(PANEL, [os.path.join(linked, "App.exe")]), [REFUSED])
        self.assert_only_start(PANEL, self.installed_program())


class FrameworkDefault(harness.E2ETestCase):
    def test_without_a_configuration_the_framework_saves_nothing(self):
        probe = os.environ.get("TELIV_ENGINE_DOWNLOAD_PROBE_BIN")
        if not probe:
            self.skipTest("TELIV_ENGINE_DOWNLOAD_PROBE_BIN is not set")
        outcome, done = {}, threading.Semaphore(0)

        def endless(name, headers):
            def answer(request):
                # A body far longer than socket buffers: it is read to its end only if saved.
                request.send_head(200, headers, content_type="application/octet-stream")
                try:
                    for _ in range(1024):
                        request.write(os.urandom(64 * 1024))
                    outcome[name] = "read to its end"
                except OSError:
                    outcome[name] = "given up"
                done.release()
            return answer

        self.route("/dl/linked", handler=endless("linked", {}))
        self.route("/dl/attached", handler=endless("attached", {"Content-Disposition": 'attachment; filename="TelivSetup.exe"'}))
        self.page(PANEL, triggers(anchor("/dl/linked", "TelivLinked.exe"), frame("/dl/attached")))
        proc = self.launch([probe, f"https://{harness.APP_HOST}{PANEL}"], name="probe")
        for _ in range(2):
            self.assertTrue(done.acquire(timeout=60 * harness.timeout_scale()), f"answers ended: {outcome}")
        self.assertEqual(outcome, {"linked": "given up", "attached": "given up"})
        self.assertEqual(proc.stderr().count("engine download: cancelled: the application saves no downloads"), 2)
        proc.terminate()
        saved = [os.path.join(top, name) for top, _, names in os.walk(self.dirs.home) for name in names
                 if name.startswith(("TelivSetup", "TelivLinked", "linked", "attached"))]
        self.assertEqual(saved, [])
        self.assertFalse(os.path.exists(os.path.join(self.dirs.home, "Downloads")))


if __name__ == "__main__":
    harness.main()
