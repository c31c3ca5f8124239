"""The speech commands in the real shell: the harness's recording stand-in for the engine
checks the argument vectors; the real engine is run where it is installed."""
import os
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import page_driver  # noqa: E402
import harness  # noqa: E402

MAIN = "/app/vantoris"
# What the stand-in does after recording its arguments: it talks, which the shell must not pass on.
ENGINE_SCRIPT = 'echo "spd-say stand-in output"; echo "spd-say stand-in errors" >&2'


class Speech(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.driver = page_driver.Driver(self)
        self.driver.page(MAIN, "<h1>panel</h1>", title="panel")
        # The stand-ins' folder, first on the shell's PATH; `which` there too for the runs
        # whose PATH is that folder alone.
        self.bin = self.dirs.bin
        os.symlink(shutil.which("which"), os.path.join(self.bin, "which"))

    def install_engine(self):
        self.stub("spd-say", ENGINE_SCRIPT)

    def remove_engine(self):
        os.remove(os.path.join(self.bin, "spd-say"))

    def start(self, engine=True, bin_only=False):
        """The shell, with the stand-in engine or none, and /usr/bin's real one hidden or not."""
        if engine:
            self.install_engine()
        self.shell = self.launch_shell(env={"PATH": self.bin} if bin_only else None)
        self.driver.wait_ready(MAIN)

    def runs(self):
        return self.stub_calls("spd-say")

    def runs_when(self, count, timeout=10):
        harness._wait_until(lambda: len(self.runs()) >= count, timeout, f"{count} engine runs")
        return self.runs()

    def test_argument_vectors(self):
        self.start()
        persian = "سلام " * 100
        cases = [
            ({"text": "-w hello"}, ["-r", "0", "--", "-w hello"]),
            ({"text": "hi", "rate": None, "lang": None}, ["-r", "0", "--", "hi"]),
            ({"text": "hi", "rate": 0}, ["-r", "-90", "--", "hi"]),
            ({"text": "hi", "rate": -3}, ["-r", "-90", "--", "hi"]),
            ({"text": "hi", "rate": 0.05}, ["-r", "-90", "--", "hi"]),
            ({"text": "hi", "rate": 7}, ["-r", "100", "--", "hi"]),
            ({"text": "hi", "rate": 1.25}, ["-r", "25", "--", "hi"]),
            ({"text": "hi", "lang": "fa-IR"}, ["-r", "0", "-l", "fa", "--", "hi"]),
            ({"text": "hi", "lang": "fa_IR"}, ["-r", "0", "-l", "fa", "--", "hi"]),
            ({"text": "hi", "lang": ""}, ["-r", "0", "-l", "", "--", "hi"]),
            ({"text": "--help", "lang": "-C"}, ["-r", "0", "-l", "", "--", "--help"]),
            ({"text": "x" * 401}, ["-r", "0", "--", "x" * 400]),
            ({"text": "  " + "y" * 450}, ["-r", "0", "--", "  " + "y" * 398]),
            ({"text": persian}, ["-r", "0", "--", persian[:400]]),
        ]
        for args, expected in cases:
            with self.subTest(args={k: (v[:20] if isinstance(v, str) else v) for k, v in args.items()}):
                before = len(self.runs())
                self.assertIsNone(self.driver.value(MAIN, "tts_speak", args))
                self.assertEqual(self.runs_when(before + 2)[before:], [["-C"], expected])
        # The engine's output is not the shell's.
        self.assertNotIn("stand-in", self.shell.stdout() + self.shell.stderr())

    def test_blank_text_starts_nothing(self):
        self.start()
        self.assertIsNone(self.driver.value(MAIN, "tts_speak", {"text": " \t\r\n \u3000"}))
        self.assertIsNone(self.driver.value(MAIN, "tts_speak", {"text": "after"}))
        self.assertEqual(self.runs_when(2), [["-C"], ["-r", "0", "--", "after"]])

    def test_argument_errors_start_nothing(self):
        self.start()
        self.assertEqual(self.driver.error(MAIN, "tts_speak", {}),
                         "invalid args `text` for command `tts_speak`: "
                         "command tts_speak missing required key text")
        for args, key in (({"text": 5}, "text"), ({"text": "hi", "lang": 1}, "lang"),
                          ({"text": "hi", "rate": "fast"}, "rate")):
            with self.subTest(args=args):
                self.assertTrue(self.driver.error(MAIN, "tts_speak", args)
                                .startswith(f"invalid args `{key}` for command `tts_speak`: "))
        self.assertTrue(self.driver.error(MAIN, "tts_speak", raw=b"hi")
                        .startswith("invalid args `text` for command `tts_speak`: command tts_speak "
                                    "expected a value for key text but the IPC call used a bytes payload"))
        time.sleep(0.5)
        self.assertEqual(self.runs(), [])

    def test_stop_takes_any_payload(self):
        self.start()
        self.assertIsNone(self.driver.value(MAIN, "tts_stop", raw=b"\x00\x01"))
        self.assertIsNone(self.driver.value(MAIN, "tts_stop", no_args=True))
        self.assertIsNone(self.driver.value(MAIN, "tts_stop", [1, 2]))
        self.assertEqual(self.runs(), [["-C"], ["-C"], ["-C"]])

    def test_availability_is_decided_by_the_first_call(self):
        self.start(bin_only=True)
        self.assertIs(self.driver.value(MAIN, "tts_available"), True)
        self.remove_engine()
        self.assertIs(self.driver.value(MAIN, "tts_available"), True)
        self.assertEqual(self.driver.error(MAIN, "tts_speak", {"text": "hi"}), "no tts backend")
        self.assertIsNone(self.driver.value(MAIN, "tts_stop"))
        self.assertEqual(self.runs(), [])

    def test_without_an_engine(self):
        self.start(engine=False, bin_only=True)
        self.assertEqual(self.driver.error(MAIN, "tts_speak", {"text": ""}), "no tts backend")
        # Installed later: the first tts_available call decides, speak sees it at once.
        self.install_engine()
        self.assertIs(self.driver.value(MAIN, "tts_available"), True)
        self.remove_engine()
        self.assertIs(self.driver.value(MAIN, "tts_available"), True)
        self.assertEqual(self.driver.error(MAIN, "tts_speak", {"text": "hi"}), "no tts backend")
        self.assertIsNone(self.driver.value(MAIN, "tts_stop"))

    def test_never_found(self):
        self.start(engine=False, bin_only=True)
        self.assertIs(self.driver.value(MAIN, "tts_available"), False)
        self.assertIsNone(self.driver.value(MAIN, "tts_stop"))

    def test_real_engine(self):
        if not shutil.which("spd-say"):
            self.skipTest("spd-say is not installed")
        self.shell = self.launch_shell()
        self.addCleanup(self.stop_speech_server)
        self.driver.wait_ready(MAIN)
        self.assertIs(self.driver.value(MAIN, "tts_available"), True)
        self.assertIsNone(self.driver.value(MAIN, "tts_speak", {"text": "--version", "lang": "en", "rate": 1.5}))
        self.assertIsNone(self.driver.value(MAIN, "tts_stop"))
        # The engine's server started for the shell's runtime folder.
        harness._wait_until(lambda: os.path.exists(self.speech_server_pid_file()), 10, "the speech server")
        self.assertNotIn("spd-say 0.", self.shell.stdout())

    def speech_server_pid_file(self):
        return os.path.join(self.dirs.runtime, "speech-dispatcher", "pid", "speech-dispatcher.pid")

    def stop_speech_server(self):
        try:
            with open(self.speech_server_pid_file()) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + 1
            while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                time.sleep(0.05)


if __name__ == "__main__":
    harness.main()
