"""Drives pages in the real shell: a page with the driver script asks the fake platform for
its next command call, makes it through the framework's page API and reports the answer.

Each page is known by its path (the main window's page is "/app/vantoris"). A test queues
calls with ``Driver.call(path, command, args)`` and gets the answer as a dict
``{"ok": True, "value": ...}`` or ``{"ok": False, "error": "..."}``.
"""

from __future__ import annotations

import itertools
import queue
import threading

import harness

NEXT_PATH = "/__drive/next"
# How long one poll of a page waits for a call before it answers "nothing yet".
POLL_SECONDS = 2.0

# Reports "ready" with what the bridge announced, then asks for calls until the page goes.
# A call is {seq, command, args} or {seq, command, bytes: [...]} for a raw byte payload;
# {seq, command, no_args: true} leaves the arguments out; {seq, navigate: url} sends the page
# to another address.
DRIVER_JS = r"""
(function () {
  var page = location.pathname;
  function answer(seq, fields) {
    fields.seq = seq;
    fields.page = page;
    return __report("answer", fields);
  }
  function run(step) {
    if (step.navigate) { location.assign(step.navigate); return; }
    var invoke = window.__TETHER__ && window.__TETHER__.core && window.__TETHER__.core.invoke;
    if (!invoke) { answer(step.seq, {ok: false, error: "no page API"}); return; }
    var call;
    if (step.bytes) call = invoke(step.command, new Uint8Array(step.bytes));
    else if (step.no_args) call = invoke(step.command);
    else call = invoke(step.command, step.args);
    call.then(function (value) {
      answer(step.seq, {ok: true, value: value === undefined ? null : value});
    }, function (error) {
      answer(step.seq, {ok: false, error: typeof error === "string" ? error : String(error)});
    });
  }
  function poll() {
    fetch("%(next)s?page=" + encodeURIComponent(page), {cache: "no-store"})
      .then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (step) { if (step) run(step); if (!step || !step.navigate) poll(); },
            function () { setTimeout(poll, 200); });
  }
  window.addEventListener("load", function () {
    __report("ready", {
      page: page,
      panelUrl: typeof window.__TL_PANEL_URL === "string" ? window.__TL_PANEL_URL : null,
      bootLang: typeof window.__TL_BOOT_LANG === "string" ? window.__TL_BOOT_LANG : null,
      hasApi: !!window.__TETHER__,
      title: document.title
    });
    poll();
  });
})();
""" % {"next": NEXT_PATH}


class Driver:
    """Queues command calls for driven pages and waits for their answers."""

    def __init__(self, test: harness.E2ETestCase):
        self.test = test
        self._queues: dict[str, queue.Queue] = {}
        self._lock = threading.Lock()
        self._seq = itertools.count(1)
        test.route(NEXT_PATH, handler=self._next, host=None)

    def _queue(self, page: str) -> queue.Queue:
        with self._lock:
            return self._queues.setdefault(page, queue.Queue())

    def _next(self, request):
        page = request.arg("page") or ""
        try:
            step = self._queue(page).get(timeout=POLL_SECONDS)
        except queue.Empty:
            return None  # 204: the page asks again
        return step

    def page(self, path: str, body: str = "", title: str = "", host: str | None = None):
        """Serves a driven page at `path`."""
        return self.test.page(path, body, head="<script>" + DRIVER_JS + "</script>", title=title,
                              host=host)

    def wait_ready(self, path: str, timeout: float = 30, after: int = 0) -> harness.Report:
        return self.test.wait_report(lambda r: r.get("kind") == "ready" and r.get("page") == path,
                                     timeout, after)

    def send(self, path: str, command: str, args=None, *, raw: bytes | None = None,
             no_args: bool = False) -> int:
        """Queues one call; answers its sequence number."""
        seq = next(self._seq)
        step = {"seq": seq, "command": command}
        if raw is not None:
            step["bytes"] = list(raw)
        elif no_args:
            step["no_args"] = True
        else:
            step["args"] = {} if args is None else args
        self._queue(path).put(step)
        return seq

    def navigate(self, path: str, url: str):
        """Sends the page at `path` to `url`."""
        self._queue(path).put({"seq": next(self._seq), "navigate": url})

    def answer(self, path: str, seq: int, timeout: float = 20) -> dict:
        report = self.test.wait_report(
            lambda r: r.get("kind") == "answer" and r.get("seq") == seq and r.get("page") == path,
            timeout)
        if report["ok"]:
            return {"ok": True, "value": report.get("value")}
        return {"ok": False, "error": report.get("error")}

    def call(self, path: str, command: str, args=None, timeout: float = 20, **kw) -> dict:
        return self.answer(path, self.send(path, command, args, **kw), timeout)

    def value(self, path: str, command: str, args=None, timeout: float = 20, **kw):
        """The call's value; a rejection fails the test."""
        got = self.call(path, command, args, timeout, **kw)
        if not got["ok"]:
            self.test.fail(f"{command} {args!r} from {path} was rejected: {got['error']!r}")
        return got["value"]

    def error(self, path: str, command: str, args=None, timeout: float = 20, **kw) -> str:
        """The call's rejection text; a resolution fails the test."""
        got = self.call(path, command, args, timeout, **kw)
        if got["ok"]:
            self.test.fail(f"{command} {args!r} from {path} resolved with {got['value']!r}")
        return got["error"]
