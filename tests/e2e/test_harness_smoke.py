"""The harness itself: namespace, names, trust, servers, display, keyring and clean-up.

A bare web-view window of ours stands in for the shell, so these tests pass before
the shell exists and tell a harness fault from a shell fault afterwards.
"""

import os
import time
import socket
import ssl
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PANEL_PATH = "/app/vantoris"

# Probes the page runs; each reports {kind: "probe", name, ok, detail}.
PROBE_PAGE = """
<script>
function probe(name, url) {
  return fetch(url, {cache: "no-store"}).then(function (r) { return r.text(); })
    .then(function (t) { return __report("probe", {name: name, ok: true, detail: t}); },
          function (e) { return __report("probe", {name: name, ok: false, detail: String(e)}); });
}
window.addEventListener("load", function () {
  probe("cross-origin", "https://other.example/cors");
  probe("untrusted-ca", "https://%(app)s:8443/x");
  probe("wrong-host-cert", "https://%(app)s:8444/x");
  probe("refused-port", "https://%(app)s:9/x");
  probe("unresolvable", "https://nowhere.invalid/x");
});
</script>
<iframe src="https://evil.example/frame"></iframe>
""" % {"app": harness.APP_HOST}

# A cross-origin frame that reports to the app host, not to its own origin.
FRAME_PAGE = "<script>%s</script>" % harness.report_js(
    endpoint=f"https://{harness.APP_HOST}/__report") + """
<script>window.addEventListener("load", function () { __report("frame", {}); });</script>
"""


def bare_window_or_skip(test):
    binary = harness.bare_window_binary()
    if binary is None:
        test.skipTest(f"{harness.BARE_WINDOW_VAR} does not name the bare_window program")
    return binary


class PageInWebKit(harness.E2ETestCase):
    """WebKit reaches the fake platform over TLS inside the namespace."""

    def start_bare_window(self, url=harness.PANEL_URL):
        return self.launch([bare_window_or_skip(self), url], name="bare_window")

    def test_panel_page_loads_and_reports(self):
        self.page(PANEL_PATH, "<h1>panel</h1>", title="panel")
        proc = self.start_bare_window()
        report = self.wait_report("load", timeout=30)
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(report.host, harness.APP_HOST)
        self.assertEqual(report["title"], "panel")
        request = self.recorder.requests_to(PANEL_PATH)[0]
        self.assertEqual(request.scheme, "https")
        self.assertEqual(request.query, {"standalone": ["1"], "sv": ["1.0.0.10"]})
        self.assertIn("AppleWebKit", request.headers.get("user-agent"))
        self.assertTrue(proc.running())

    def test_window_geometry_is_readable(self):
        self.page(PANEL_PATH, "<h1>panel</h1>")
        proc = self.start_bare_window()
        self.wait_report("load", timeout=30)
        window = self.wait_window(proc)
        self.assertEqual((window.width, window.height), (1280, 800))
        self.assertEqual(window.title, "bare_window")
        self.assertEqual(window.pid, proc.pid)
        self.assertEqual(window.wm_class[0], "bare_window")

    def test_trust_names_and_failures_seen_from_the_page(self):
        self.page(PANEL_PATH, PROBE_PAGE)
        self.route("/cors", "cross-origin ok", host="other.example", content_type="text/plain",
                   headers={"Access-Control-Allow-Origin": "*"})
        self.route("/frame", FRAME_PAGE, host="evil.example")
        untrusted = self.add_server(8443, tls="untrusted")
        wrong_host = self.add_server(8444, tls="wrong-host")
        untrusted.route("/x", "must not be reached")
        wrong_host.route("/x", "must not be reached")
        self.start_bare_window()

        probes = {}
        for _ in range(5):
            report = self.wait_report(lambda r: r.kind == "probe" and r["name"] not in probes, timeout=30)
            probes[report["name"]] = report["ok"]
        self.assertEqual(probes, {"cross-origin": True, "untrusted-ca": False, "wrong-host-cert": False,
                                  "refused-port": False, "unresolvable": False})
        self.assertEqual(self.recorder.requests_to("/x"), [])

        frame = self.wait_report("frame", timeout=30)
        self.assertEqual(frame.host, harness.APP_HOST)
        self.assertEqual(frame.origin, "https://evil.example")

    def test_window_manager_manages_the_window(self):
        self.start_window_manager()
        self.page(PANEL_PATH, "")
        proc = self.start_bare_window()
        self.wait_report("load", timeout=30)
        window = self.wait_window(proc, lambda w: w.frame_extents is not None)
        self.assertEqual((window.width, window.height), (1280, 800))
        self.assertTrue(window.decorated)
        self.assertFalse(window.maximized or window.fullscreen)
        self.assertEqual(self.active_window(), window.id)

    def test_terminate_leaves_no_process_behind(self):
        self.page(PANEL_PATH, "")
        proc = self.start_bare_window()
        self.wait_report("load", timeout=30)
        tree = proc.tree()
        self.assertTrue(any(name.startswith("WebKitWebProces") for name in tree.values()), tree)
        proc.terminate()
        self.assertFalse(proc.running())
        # A killed process may take a moment to be torn down by the kernel.
        deadline = time.monotonic() + 5
        while True:
            alive = [pid for pid in tree if os.path.exists(f"/proc/{pid}") and _not_zombie(pid)]
            if not alive or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(alive, [])


def _not_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Processes(harness.E2ETestCase):
    def test_detached_grandchildren_are_swept(self):
        proc = self.launch(["sh", "-c", "setsid sleep 300 >/dev/null 2>&1 & echo $!"], display=False)
        self.assertEqual(proc.wait_exit(10), 0)
        orphan = int(proc.stdout().strip())
        self.assertIn(orphan, harness.descendants(os.getpid()))  # we are its subreaper
        self.session.sweep_orphans()
        self.assertFalse(os.path.exists(f"/proc/{orphan}") and _not_zombie(orphan))

    def test_stand_in_programs_record_their_arguments(self):
        self.stub("reg", 'echo "stand-in reg"; exit 3')
        proc = self.launch(["sh", "-c", 'reg query "HKCU\\A B" /v x; reg add k; true'], display=False)
        self.assertEqual(proc.wait_exit(10), 0)
        self.assertEqual(self.stub_calls("reg"), [["query", "HKCU\\A B", "/v", "x"], ["add", "k"]])
        self.assertEqual(proc.stdout(), "stand-in reg\nstand-in reg\n")
        self.assertEqual(self.stub_calls("msiexec"), [])

    def test_waits_are_bounded_and_output_is_captured(self):
        proc = self.launch(["sh", "-c", "echo started >&2; exec sleep 300"], display=False)
        proc.wait_output("started")
        with self.assertRaises(harness.HarnessTimeout):
            proc.wait_exit(0.2)
        self.assertEqual(proc.terminate(), -15)
        self.assertEqual(proc.stderr(), "started\n")


class TrustOutsideWebKit(harness.E2ETestCase):
    """libcurl/OpenSSL trust the test CA through the system paths, and only it."""

    def curl(self, url, *extra):
        proc = self.launch(["curl", "--silent", "--show-error", "--max-time", "10", *extra, url],
                           display=False)
        return proc.wait_exit(20), proc

    def test_curl_trusts_the_test_ca_by_default(self):
        self.route("/hello", "hello", content_type="text/plain")
        code, proc = self.curl(f"https://{harness.APP_HOST}/hello")
        self.assertEqual(code, 0, proc.stderr())
        self.assertEqual(proc.stdout(), "hello")

    def test_every_test_host_is_served_with_a_valid_certificate(self):
        self.route("/", "ok", content_type="text/plain", prefix=True)
        for host in harness.TEST_HOSTS:
            with self.subTest(host=host):
                code, proc = self.curl(f"https://{host}/")
                self.assertEqual(code, 0, proc.stderr())

    def test_curl_rejects_other_certificates(self):
        self.add_server(8443, tls="untrusted")
        self.add_server(8444, tls="wrong-host")
        for port in (8443, 8444):
            with self.subTest(port=port):
                code, _ = self.curl(f"https://{harness.APP_HOST}:{port}/")
                self.assertEqual(code, 60)  # peer certificate cannot be authenticated

    def test_openssl_default_paths_and_hashed_directory_trust_the_ca(self):
        self.route("/hello", "hello", content_type="text/plain")
        by_directory = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        by_directory.load_verify_locations(capath="/etc/ssl/certs")
        by_file = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        by_file.load_verify_locations(cafile="/etc/ssl/certs/ca-certificates.crt")
        for name, context in (("default", ssl.create_default_context()),
                              ("capath", by_directory), ("cafile", by_file)):
            with self.subTest(context=name):
                url = f"https://{harness.APP_HOST}/hello"
                with urllib.request.urlopen(url, context=context, timeout=10) as reply:
                    self.assertEqual(reply.read(), b"hello")

    def test_stray_certificate_variables_do_not_reach_programs(self):
        env = self.env()
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "https_proxy", "HTTPS_PROXY",
                     "http_proxy", "all_proxy", "no_proxy"):
            self.assertNotIn(name, env)

    def test_unresolvable_name_fails_at_once(self):
        code, _ = self.curl("https://nowhere.invalid/")
        self.assertEqual(code, 6)  # could not resolve host
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("nowhere.example", 443)

    def test_refused_port_fails(self):
        code, _ = self.curl(f"https://{harness.APP_HOST}:9/")
        self.assertEqual(code, 7)  # could not connect


class Names(harness.E2ETestCase):
    def test_test_hosts_resolve_to_loopback_with_addrconfig(self):
        for host in harness.TEST_HOSTS:
            with self.subTest(host=host):
                infos = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0,
                                           socket.AI_ADDRCONFIG)
                self.assertEqual({info[4][0] for info in infos}, {"127.0.0.1"})

    def test_added_host_resolves_and_is_covered_by_the_certificate(self):
        harness.add_hosts("late.example")
        self.addCleanup(harness.TEST_HOSTS.remove, "late.example")
        self.route("/late", "late", host="late.example", content_type="text/plain")
        server = self.add_server(8445)  # a server made after the name was added
        server.route("/late", "late too", content_type="text/plain")
        for url, body in (("https://late.example/late", b"late"), ("https://late.example:8445/late", b"late too")):
            with self.subTest(url=url):
                with urllib.request.urlopen(url, context=ssl.create_default_context(), timeout=10) as r:
                    self.assertEqual(r.read(), body)


class Server(harness.E2ETestCase):
    """Routes, handlers, recording and the report endpoint, driven from Python."""

    def fetch(self, url, data=None, method=None, headers=None):
        request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
        return urllib.request.urlopen(request, context=ssl.create_default_context(), timeout=10)

    def test_static_route_and_recording(self):
        self.route("/api/x", {"a": 1}, method="POST", status=201, headers={"X-Test": "yes"})
        with self.fetch(self.server.url("/api/x?q=1&q=2"), data=b'{"in":true}',
                        headers={"Content-Type": "application/json"}) as reply:
            self.assertEqual(reply.status, 201)
            self.assertEqual(reply.headers["X-Test"], "yes")
            self.assertEqual(reply.headers["Content-Type"], "application/json")
            self.assertEqual(reply.read(), b'{"a": 1}')
        request = self.wait_request("/api/x")
        self.assertEqual((request.method, request.host, request.query), ("POST", harness.APP_HOST, {"q": ["1", "2"]}))
        self.assertEqual(request.json(), {"in": True})
        self.assertEqual(request.headers["content-type"], "application/json")

    def test_host_specific_route_wins_and_unknown_paths_are_404(self):
        self.route("/r", "any host", content_type="text/plain")
        self.route("/r", "evil", host="evil.example", content_type="text/plain")
        with self.fetch("https://evil.example/r") as reply:
            self.assertEqual(reply.read(), b"evil")
        with self.fetch(f"https://{harness.APP_HOST}/r") as reply:
            self.assertEqual(reply.read(), b"any host")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            self.fetch(f"https://{harness.APP_HOST}/missing")
        self.assertEqual(caught.exception.code, 404)

    def test_handler_functions(self):
        def echo(request):
            return {"method": request.method, "arg": request.arg("v")}

        def aborts(request):
            request.abort()

        def streams(request):
            request.send_head(200, content_type="text/plain")
            for part in ("one ", "two"):
                request.write(part)

        self.route("/echo", handler=echo)
        self.route("/abort", handler=aborts)
        self.route("/stream", handler=streams)
        with self.fetch(self.server.url("/echo?v=7")) as reply:
            self.assertEqual(reply.read(), b'{"method": "GET", "arg": "7"}')
        with self.fetch(self.server.url("/stream")) as reply:
            self.assertEqual(reply.read(), b"one two")
        with self.assertRaises((ConnectionError, urllib.error.URLError, OSError)):
            self.fetch(self.server.url("/abort")).read()

    def test_report_endpoint_answers_cors_and_records(self):
        with self.fetch("https://other.example/__report", method="OPTIONS",
                        headers={"Origin": "https://evil.example"}) as reply:
            self.assertEqual(reply.status, 204)
            self.assertEqual(reply.headers["Access-Control-Allow-Origin"], "https://evil.example")
        with self.fetch("https://other.example/__report", data=b'{"kind": "hi", "n": 1}',
                        headers={"Origin": "https://evil.example", "Content-Type": "text/plain"}) as reply:
            self.assertEqual(reply.status, 204)
        report = self.wait_report({"kind": "hi", "n": 1})
        self.assertEqual((report.host, report.origin), ("other.example", "https://evil.example"))
        mark = self.recorder.mark()
        with self.assertRaises(harness.HarnessTimeout):
            self.wait_report("hi", timeout=0.3, after=mark)

    def test_plain_http_server(self):
        plain = self.add_server(80, tls=None)
        plain.route("/p", "plain", content_type="text/plain")
        with self.fetch("http://other.example/p") as reply:
            self.assertEqual(reply.read(), b"plain")
        self.assertEqual(self.wait_request("/p").scheme, "http")


class Display(harness.E2ETestCase):
    def test_screenshot_is_a_png_of_the_screen(self):
        path = self.screenshot("smoke")
        self.assertIsNotNone(path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        identify = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, timeout=20)
        self.assertEqual(identify.stdout, b"1920 1080")


class Keyring(harness.E2ETestCase):
    def test_private_keyring_is_unlocked_and_reachable_by_programs(self):
        keyring = self.start_keyring()
        keyring.store("smoke item", "s3cret", service="teliv-e2e", account="bob")
        keyring.store("other item", "other", service="teliv-e2e", account="eve")
        self.assertEqual(keyring.lookup(service="teliv-e2e", account="bob"), "s3cret")
        items = sorted(keyring.search(service="teliv-e2e"), key=lambda i: i["label"])
        self.assertEqual([(i["label"], i["secret"], i["attributes"]) for i in items],
                         [("other item", "other", {"service": "teliv-e2e", "account": "eve"}),
                          ("smoke item", "s3cret", {"service": "teliv-e2e", "account": "bob"})])
        keyring.clear(account="eve")
        self.assertIsNone(keyring.lookup(account="eve"))
        # A launched program sees the same bus.
        proc = self.launch(["secret-tool", "lookup", "service", "teliv-e2e"], display=False)
        self.assertEqual(proc.wait_exit(20), 0)
        self.assertEqual(proc.stdout(), "s3cret")
        self.assertTrue(os.path.isfile(os.path.join(self.dirs.data, "keyrings", "login.keyring")))

    def test_lock_stop_and_restart(self):
        keyring = self.start_keyring()
        keyring.store("item", "kept", service="teliv-e2e")
        keyring.lock()
        self.assertIsNone(keyring.lookup(service="teliv-e2e"))
        keyring.stop_daemon()
        self.assertIsNone(keyring.lookup(service="teliv-e2e"))
        keyring.start_daemon()  # unlocks the same login keyring again
        self.assertEqual(keyring.lookup(service="teliv-e2e"), "kept")

    def test_without_keyring_programs_get_no_bus(self):
        proc = self.launch(["secret-tool", "lookup", "service", "teliv-e2e"], display=False)
        self.assertNotEqual(proc.wait_exit(20), 0)
        self.assertFalse(os.path.exists(self.env()["DBUS_SESSION_BUS_ADDRESS"][len("unix:path="):]))


if __name__ == "__main__":
    harness.main()
