"""What the sign-in end-to-end scripts (tests/e2e/test_signin_*.py) share.

- the shared record in the test's gnome-keyring, written and read as another app would;
- the sign-in folder the shell finds for the test's HOME and XDG_RUNTIME_DIR;
- a fake sign-in service on the fake platform's app host;
- a page driver: a page that runs the commands a test hands it and reports each answer.
"""
import itertools
import json
import os
import queue
import threading
import urllib.parse

import harness

RECORD_ATTRS = {"service": "ir.teliv.desktop.signin", "username": "shared"}
USER_ID = "user_1"
OLD_REFRESH = "stored-refresh-token_0123456789"
NEW_ACCESS = "renewed-access-token_ABCDEFGHIJ"
NEW_REFRESH = "renewed-refresh-token_0123456789"
TICKET = "one-time-ticket_0123456789abcdef"
SESSION_USER = "user_9"
SESSION_REFRESH = "session-refresh-token_0123456789"
SESSION_COOKIE = "sid=page-session-1"

LOG_PREFIX = "[teliv-signin] "
SIGNED_OUT_LINE = LOG_PREFIX + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
PANEL_PATH = urllib.parse.urlsplit(harness.PANEL_URL).path
PANEL_NEXT = PANEL_PATH + "?" + urllib.parse.urlsplit(harness.PANEL_URL).query


# ---------------------------------------------------------------------------
# The shared record and the sign-in folder

def record_text(user_id: str = USER_ID, refresh: str = OLD_REFRESH, updated_at: int = 42) -> str:
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh, "updated_at": updated_at},
                      separators=(",", ":"))


def store_record(keyring: harness.Keyring, text: str | None = None) -> str:
    text = text or record_text()
    keyring.store("Teliv shared sign-in", text, **RECORD_ATTRS)
    return text


def stored_text(keyring: harness.Keyring) -> str | None:
    return keyring.lookup(**RECORD_ATTRS)


def stored_record(keyring: harness.Keyring) -> dict | None:
    text = stored_text(keyring)
    return json.loads(text) if text else None


def signin_dir(dirs: harness.UserDirs) -> str:
    """XDG_RUNTIME_DIR/teliv-signin-<low 32 bits of FNV-1a-64 over HOME>, as every app finds it."""
    h = 0x84222325
    for byte in dirs.home.encode():
        h = ((h ^ byte) * 0x1B3) & 0xFFFFFFFF
    return os.path.join(dirs.runtime, f"teliv-signin-{h:08x}")


def hold_device_lock(dirs: harness.UserDirs) -> str:
    """Takes the device lock as another app would (a fresh lock file)."""
    folder = signin_dir(dirs)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "device.lock")
    with open(path, "x") as f:
        f.write("999999\n")
    return path


def signed_out_mark(dirs: harness.UserDirs) -> int:
    try:
        with open(os.path.join(signin_dir(dirs), "signed-out-at")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def log_lines(proc: harness.Process) -> list[str]:
    return [line for line in proc.stderr().splitlines() if line.startswith(LOG_PREFIX)]


# ---------------------------------------------------------------------------
# The sign-in service on the app host

class FakeSignin:
    """Answers the four calls and the hand-off page; tests replace any route with their own."""

    def __init__(self, test: harness.E2ETestCase):
        self.test = test
        self.route("/api/auth/refresh", {"token": NEW_ACCESS, "refreshToken": NEW_REFRESH})
        self.route("/api/sso/ticket", {"ticket": TICKET})
        self.route("/api/sso/client-session",
                   {"user": {"id": SESSION_USER}, "token": "session-access", "refreshToken": SESSION_REFRESH})
        self.route("/api/auth/logout", {})
        test.route("/api/sso/session", handler=self.hand_off)

    def route(self, path: str, body=None, status: int = 200, handler=None):
        host = harness.APP_HOST
        if handler:
            return self.test.route(path, method="POST", host=host, handler=handler)
        return self.test.route(path, body, method="POST", host=host, status=status)

    @staticmethod
    def hand_off(request: harness.Request):
        """Signs the page in with the ticket and sends it on to `next` on this host."""
        nxt = request.arg("next", "/")
        if request.arg("ticket") != TICKET or not nxt.startswith("/") or nxt.startswith("//"):
            return harness.Response("bad hand-off\n", 400, "text/plain")
        return harness.Response(b"", 302, headers=[("Location", nxt), ("Cache-Control", "no-store")])

    def calls(self, path: str) -> list[harness.Request]:
        return self.test.recorder.requests_to(path, "POST")


# ---------------------------------------------------------------------------
# The page driver

DRIVER_JS = r"""
<script>
(async () => {
  const who = new URLSearchParams(location.search).get("drv") || "main";
  const stored = localStorage.getItem("teliv-test");
  __report("driver", {who, stored, panel: window.__TL_PANEL_URL});
  localStorage.setItem("teliv-test", "kept");
  for (;;) {
    let call = null;
    try {
      const r = await fetch("/__drive?who=" + who, {cache: "no-store"});
      if (r.status === 200) call = await r.json();
    } catch (e) {
      // the next poll tries again
    }
    if (!call) {
      await new Promise(done => setTimeout(done, 50));
      continue;
    }
    if (call.name === "__goto") { location.href = call.args.url; return; }
    if (call.name === "__reload") { location.reload(); return; }
    let result;
    try {
      result = {ok: await window.__TETHER__.core.invoke(call.name, call.args)};
    } catch (e) {
      result = {err: typeof e === "string" ? e : String(e)};
    }
    // What the page keeps once the answer has come: a clearing answered after it has finished
    // leaves nothing.
    result.stored = localStorage.getItem("teliv-test");
    await __report("result", Object.assign({id: call.id, who}, result));
  }
})();
</script>
"""


class PageDriver:
    """Pages with DRIVER_JS poll /__drive for their next call and report its answer.

    /__drive answers at once: a page that is navigated away never leaves a request behind
    that would take a call meant for the page after it.
    """

    def __init__(self, test: harness.E2ETestCase):
        self.test = test
        self.queues: dict[str, queue.Queue] = {}
        self.lock = threading.Lock()
        self.ids = itertools.count(1)
        test.route("/__drive", handler=self._next_call, headers={"Cache-Control": "no-store"})

    def serve(self, path: str, host: str | None = None, cookie: str | None = SESSION_COOKIE):
        """A driver page at path; it sets the page session's cookie (HttpOnly) when given."""
        headers = [("Cache-Control", "no-store")]
        if cookie:
            headers.append(("Set-Cookie", f"{cookie}; Path=/; Max-Age=3600; Secure; HttpOnly"))
        return self.test.server.page(path, DRIVER_JS, host=host, headers=headers)

    def _queue(self, who: str) -> queue.Queue:
        with self.lock:
            return self.queues.setdefault(who, queue.Queue())

    def _next_call(self, request: harness.Request):
        try:
            call = self._queue(request.arg("who", "main")).get_nowait()
        except queue.Empty:
            return harness.Response(b"", 204, headers={"Cache-Control": "no-store"})
        return harness.Response(call, headers={"Cache-Control": "no-store"})

    def send(self, name: str, args: dict | None = None, who: str = "main") -> int:
        call_id = next(self.ids)
        self._queue(who).put({"id": call_id, "name": name, "args": args or {}})
        return call_id

    def call(self, name: str, args: dict | None = None, who: str = "main", timeout: float = 30) -> dict:
        """Runs one command in the page and answers {"ok": value} or {"err": text}."""
        report = self.result(name, args, who, timeout)
        return {k: report[k] for k in ("ok", "err") if k in report}

    def result(self, name: str, args: dict | None = None, who: str = "main",
               timeout: float = 30) -> harness.Report:
        """Runs one command in the page; its report of the answer, with what local storage held
        ("stored") when the answer came."""
        call_id = self.send(name, args, who)
        return self.test.wait_report(lambda r: r.kind == "result" and r.get("id") == call_id, timeout)

    def wait_page(self, who: str = "main", after: int = 0, timeout: float = 30) -> harness.Report:
        """The next driver page that loaded (its report of what it found in local storage)."""
        return self.test.wait_report(lambda r: r.kind == "driver" and r.get("who") == who, timeout, after)


def page_requests(test: harness.E2ETestCase, path: str, after: int = 0) -> list[harness.Request]:
    """GETs of a page, in order, from the recorder's position `after` on."""
    return [r for r in test.recorder.requests[after:] if r.method == "GET" and r.path == path]


def request_mark(test: harness.E2ETestCase) -> int:
    """A position in the recorded requests, for page_requests(after=...)."""
    return len(test.recorder.requests)
