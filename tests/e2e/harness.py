"""End-to-end harness: runs an unmodified program under test against a fake platform.

A test script calls ``harness.main()``. The script then re-executes itself inside a
private mount and network namespace, where:

* ``lo`` is up and /etc/hosts sends every name in ``TEST_HOSTS`` to 127.0.0.1;
* /etc/ssl/certs holds only a throwaway CA made for this run, so WebKit (GnuTLS
  through glib-networking) and libcurl (OpenSSL) both trust our servers and nothing else;
* /etc/resolv.conf points at 127.0.0.1, so any other name fails at once;
* each test gets a fake HTTPS server on 127.0.0.1:443, an Xvfb display, private
  HOME/XDG folders and, on request, a private D-Bus session bus with gnome-keyring.

Only the Python standard library and stock command-line tools (util-linux, iproute2,
openssl, Xvfb, x11-utils, ImageMagick, dbus, gnome-keyring, libsecret-tools) are used.
"""

from __future__ import annotations

import contextlib
import ctypes
import email.utils
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import unittest
import urllib.parse
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable

# ---------------------------------------------------------------------------
# Fixed names

APP_HOST = os.environ.get("TELIV_APP_HOST", "app.teliv.com")
NAMED_HOST = os.environ.get("TELIV_NAMED_HOST", "id.teliv.com")
DOMAIN = os.environ.get("TELIV_DOMAIN", "teliv.com")
PANEL_URL = os.environ.get(
    "TELIV_PANEL_URL", f"https://{APP_HOST}/app/vantoris?standalone=1&sv=1.0.0.10"
)

# Every name the fake platform answers for. They all resolve to 127.0.0.1 and the
# server certificate carries all of them. Tests may add more with add_hosts().
TEST_HOSTS: list[str] = [
    APP_HOST,
    NAMED_HOST,
    f"www.{DOMAIN}",
    DOMAIN,
    f"deep.sub.{DOMAIN}",          # any depth of subdomain under the domain
    f"evil{DOMAIN}",               # contains the domain without the dot before it
    f"{DOMAIN}.evil.example",      # the domain as a prefix of a foreign name
    f"{APP_HOST}.evil.example",
    "evil.example",
    "other.example",
]

REPORT_PATH = "/__report"
SHELL_BIN_VAR = "TELIV_SHELL_BIN"
BARE_WINDOW_VAR = "TELIV_BARE_WINDOW_BIN"

_NS_MARK = "TELIV_E2E_IN_NAMESPACE"
_OUTER_NS = "TELIV_E2E_OUTER_NS"
_HARNESS_VARS = (_NS_MARK, _OUTER_NS)

# Variables that would let the outside world leak into a test.
_SCRUBBED_VARS = (
    "http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE",
    "GIO_EXTRA_MODULES", "G_TLS_GNUTLS_PRIORITY",
    "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_ID",
    "GTK_USE_PORTAL", "GTK_MODULES", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK",
    "LC_ALL", "LC_MESSAGES", "LANGUAGE",
)


def timeout_scale() -> float:
    """Multiplier for every time-out, for slow machines or runs under valgrind."""
    try:
        return max(0.1, float(os.environ.get("TELIV_E2E_TIMEOUT_SCALE", "1")))
    except ValueError:
        return 1.0


def _scaled(seconds: float) -> float:
    return seconds * timeout_scale()


class HarnessTimeout(AssertionError):
    """A wait ran out of time; reported by unittest as a test failure."""


class HarnessError(RuntimeError):
    """The harness could not set something up."""


def _wait_until(probe: Callable[[], Any], timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + _scaled(timeout)
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessTimeout(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)


def _run(argv: list[str], timeout: float = 20, **kw) -> subprocess.CompletedProcess:
    """Runs a command-line tool to completion, bounded in time."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    try:
        return subprocess.run(argv, timeout=_scaled(timeout), **kw)
    except subprocess.TimeoutExpired as e:
        raise HarnessTimeout(f"{argv[0]} did not finish within {timeout:g}s") from e


def _check(argv: list[str], timeout: float = 20, **kw) -> subprocess.CompletedProcess:
    done = _run(argv, timeout, **kw)
    if done.returncode != 0:
        err = done.stderr.decode(errors="replace") if isinstance(done.stderr, bytes) else done.stderr
        raise HarnessError(f"{' '.join(argv)} failed ({done.returncode}): {err}")
    return done


# ---------------------------------------------------------------------------
# Process hygiene: every child dies with us, and orphans land with us.

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def _die_with_parent():
    """Runs in the forked child: a SIGKILLed harness must not leave programs behind."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _proc_table() -> dict[int, tuple[int, str]]:
    """pid -> (ppid, command name) for every visible process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        name = stat[stat.find("(") + 1: stat.rfind(")")]
        fields = stat[stat.rfind(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name)
    return table


def descendants(root: int, table: dict[int, tuple[int, str]] | None = None) -> list[int]:
    """Every process below root, parents before children."""
    table = table or _proc_table()
    children: dict[int, list[int]] = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, queue = [], list(children.get(root, []))
    while queue:
        pid = queue.pop(0)
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def _read_status(pid: int) -> dict[str, str]:
    status = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.strip()
    except OSError:
        pass
    return status


def _kib(value: str | None) -> int:
    return int(value.split()[0]) if value else 0


def _pgid(pid: int) -> int | None:
    try:
        return os.getpgid(pid)
    except OSError:
        return None


def _kill_quietly(pid: int, sig: int):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.kill(pid, sig)


def _reap_quietly(pid: int, timeout: float = 1.0):
    """Collects a killed child of ours, waiting briefly for it to die."""
    deadline = time.monotonic() + timeout
    with contextlib.suppress(ChildProcessError, OSError):
        while os.waitpid(pid, os.WNOHANG) == (0, 0) and time.monotonic() < deadline:
            time.sleep(0.01)


# Services of the harness (Xvfb, window manager, bus, keyring): the orphan
# sweep leaves these and their children alone while they run.
_SERVICES: list[subprocess.Popen] = []


def _service(proc: subprocess.Popen) -> subprocess.Popen:
    _SERVICES[:] = [p for p in _SERVICES if p.poll() is None]
    _SERVICES.append(proc)
    return proc


# ---------------------------------------------------------------------------
# Namespace entry

def _ns_ids() -> str:
    return ":".join(str(os.stat(f"/proc/self/ns/{kind}").st_ino) for kind in ("mnt", "net"))


def in_namespace() -> bool:
    """True only inside the private namespaces this harness made for itself."""
    if os.environ.get(_NS_MARK) != "1":
        return False
    outer = os.environ.get(_OUTER_NS, "").split(":")
    inner = _ns_ids().split(":")
    return len(outer) == 2 and outer[0] != inner[0] and outer[1] != inner[1]


def enter_namespace(argv: list[str] | None = None):
    """Re-executes this program under unshare(1); returns only when already inside."""
    if in_namespace():
        return
    if not shutil.which("unshare"):
        raise HarnessError("unshare (util-linux) is needed for the end-to-end tests")
    argv = list(argv if argv is not None else sys.argv)
    command = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    env = dict(os.environ)
    env[_NS_MARK] = "1"
    env[_OUTER_NS] = _ns_ids()
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", command + ["--", sys.executable] + argv, env)


# ---------------------------------------------------------------------------
# Throwaway PKI

class ThrowawayPKI:
    """A CA made for this run and server certificates it signs, made with openssl(1)."""

    def __init__(self, folder: str):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca_key = os.path.join(folder, "ca.key")
        self.ca_cert = os.path.join(folder, "ca.crt")
        self._serial = 0
        self._lock = threading.Lock()
        self._make_ca(self.ca_key, self.ca_cert, "Teliv e2e throwaway CA")
        self.server_cert, self.server_key = "", ""
        self._context: ssl.SSLContext | None = None
        self._extra: dict[str, ssl.SSLContext] = {}

    @staticmethod
    def _make_ca(key: str, cert: str, name: str):
        _check(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"])

    def _issue(self, names: Iterable[str], ca_key: str, ca_cert: str, stem: str) -> tuple[str, str]:
        with self._lock:
            self._serial += 1
            serial = self._serial
        key = os.path.join(self.folder, f"{stem}-{serial}.key")
        csr = os.path.join(self.folder, f"{stem}-{serial}.csr")
        cert = os.path.join(self.folder, f"{stem}-{serial}.crt")
        ext = os.path.join(self.folder, f"{stem}-{serial}.ext")
        names = list(dict.fromkeys(names))
        sans = ",".join([f"DNS:{n}" for n in names] + ["IP:127.0.0.1"])
        with open(ext, "w") as f:
            f.write(f"subjectAltName={sans}\nbasicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        _check(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", csr, "-subj", f"/CN={names[0]}"])
        _check(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                "-set_serial", str(1000 + serial), "-days", "1", "-extfile", ext, "-out", cert])
        return cert, key

    @staticmethod
    def _context_for(cert: str, key: str) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])  # the server speaks nothing else
        return ctx

    def issue_server_cert(self, names: Iterable[str]):
        """(Re)issues the one server certificate that covers every test host."""
        self.server_cert, self.server_key = self._issue(names, self.ca_key, self.ca_cert, "server")
        self._context = self._context_for(self.server_cert, self.server_key)

    def context(self, kind: str = "trusted") -> ssl.SSLContext:
        """Server TLS context: "trusted", "untrusted" (another CA) or "wrong-host"."""
        if kind == "trusted":
            assert self._context is not None
            return self._context
        with self._lock:
            if kind in self._extra:
                return self._extra[kind]
        if kind == "untrusted":
            key, cert = os.path.join(self.folder, "rogue-ca.key"), os.path.join(self.folder, "rogue-ca.crt")
            self._make_ca(key, cert, "Rogue CA")
            pair = self._issue(TEST_HOSTS, key, cert, "rogue")
        elif kind == "wrong-host":
            pair = self._issue(["unrelated.invalid"], self.ca_key, self.ca_cert, "wrong-host")
        else:
            raise ValueError(f"unknown TLS kind {kind!r}")
        ctx = self._context_for(*pair)
        with self._lock:
            self._extra[kind] = ctx
        return ctx

    def write_trust_dir(self, folder: str):
        """A stand-in for /etc/ssl/certs: the bundle plus OpenSSL's hashed lookup links."""
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.ca_cert, os.path.join(folder, "teliv-e2e-ca.pem"))
        shutil.copy(self.ca_cert, os.path.join(folder, "ca-certificates.crt"))
        subject_hash = _check(["openssl", "x509", "-hash", "-noout", "-in", self.ca_cert]).stdout
        os.symlink("teliv-e2e-ca.pem", os.path.join(folder, subject_hash.decode().strip() + ".0"))


# ---------------------------------------------------------------------------
# Session: everything shared by the tests of one script inside its namespace

class Session:
    """Sets up the namespace once: mounts, network, PKI, and a lazily started Xvfb."""

    def __init__(self):
        if not in_namespace():
            raise HarnessError("not inside the harness namespace; run the script through harness.main()")
        _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.root = tempfile.mkdtemp(prefix="teliv-e2e-")
        self._mounted_root = self._mount_tmpfs(self.root)
        self.hosts_file = os.path.join(self.root, "hosts")
        self._bring_up_loopback()
        self.pki = ThrowawayPKI(os.path.join(self.root, "pki"))
        self.pki.issue_server_cert(TEST_HOSTS)
        self._write_hosts()
        self._mount_over("/etc/hosts", self.hosts_file)
        trust_dir = os.path.join(self.root, "ssl-certs")
        self.pki.write_trust_dir(trust_dir)
        self._mount_over("/etc/ssl/certs", trust_dir)
        resolv = os.path.join(self.root, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        self._mount_over("/etc/resolv.conf", resolv)
        for var in _SCRUBBED_VARS:
            os.environ.pop(var, None)
        self.xvfb: Xvfb | None = None
        self._test_serial = 0

    # -- set-up steps

    @staticmethod
    def _mount_tmpfs(path: str) -> bool:
        """Files of the run live in a tmpfs that vanishes with the namespace, even on SIGKILL."""
        done = _run(["mount", "-t", "tmpfs", "-o", "mode=0700", "teliv-e2e", path])
        return done.returncode == 0

    @staticmethod
    def _mount_over(target: str, source: str):
        real = os.path.realpath(target)
        if not os.path.exists(real):
            raise HarnessError(f"cannot bind over {target}: {real} does not exist")
        _check(["mount", "--bind", source, real])

    @staticmethod
    def _bring_up_loopback():
        _check(["ip", "link", "set", "lo", "up"])
        # getaddrinfo() with AI_ADDRCONFIG (GLib's resolver uses it) returns no IPv4
        # address at all unless some IPv4 address other than 127.0.0.1 is configured.
        # A second loopback address satisfies it without any address outside 127/8.
        _check(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])

    def _write_hosts(self):
        lines = ["127.0.0.1 localhost", "::1 localhost ip6-localhost"]
        lines += [f"127.0.0.1 {name}" for name in dict.fromkeys(TEST_HOSTS)]
        # Rewrite in place: the bind mount follows the inode, not the name.
        with open(self.hosts_file, "a+") as f:
            f.seek(0)
            f.truncate()
            f.write("\n".join(lines) + "\n")

    def add_hosts(self, names: Iterable[str]):
        new = [n.lower() for n in names if n.lower() not in TEST_HOSTS]
        if not new:
            return
        TEST_HOSTS.extend(new)
        self._write_hosts()
        self.pki.issue_server_cert(TEST_HOSTS)

    # -- shared services

    def display(self) -> str:
        if self.xvfb is None or not self.xvfb.alive():
            self.xvfb = Xvfb.start()
        return self.xvfb.display

    def start_window_manager(self, timeout: float = 15) -> "WindowManager":
        """Openbox on the display, for maximise/full-screen/activation to mean something."""
        return WindowManager.start(self.display(), os.path.join(self.root, "wm"), timeout)

    def new_test_dir(self, test_id: str) -> str:
        # Kept short: sockets live below it, and their paths may not exceed 107 bytes.
        self._test_serial += 1
        path = os.path.join(self.root, f"t{self._test_serial}")
        os.makedirs(path)
        with open(os.path.join(path, "test-id"), "w") as f:
            f.write(test_id + "\n")
        return path

    def sweep_orphans(self):
        """Kills whatever the tests left below us (we are the subreaper), except our services."""
        table = _proc_table()
        keep = set()
        for proc in _SERVICES:
            if proc.poll() is None:
                keep.add(proc.pid)
                keep.update(descendants(proc.pid, table))
        strays = [pid for pid in descendants(os.getpid(), table) if pid not in keep]
        for pid in strays:
            _kill_quietly(pid, signal.SIGKILL)
        for pid in strays:
            if table.get(pid, (0,))[0] == os.getpid():
                _reap_quietly(pid)

    def close(self):
        for proc in reversed(_SERVICES):
            _stop_popen(proc)
        self.sweep_orphans()
        if os.environ.get("TELIV_E2E_KEEP") == "1":
            print(f"harness: kept {self.root}", file=sys.stderr)
            return
        if self._mounted_root:
            _run(["umount", "-l", self.root])
            with contextlib.suppress(OSError):
                os.rmdir(self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


_session: Session | None = None


def session() -> Session:
    global _session
    if _session is None:
        _session = Session()
    return _session


def add_hosts(*names: str):
    """Adds names that resolve to 127.0.0.1 and that the server certificate covers."""
    if _session is None:
        TEST_HOSTS.extend(n.lower() for n in names if n.lower() not in TEST_HOSTS)
    else:
        _session.add_hosts(names)


# ---------------------------------------------------------------------------
# Xvfb and X windows

class Xvfb:
    def __init__(self, proc: subprocess.Popen, display: str):
        self.proc, self.display = proc, display

    @classmethod
    def start(cls, size: str = "1920x1080x24", timeout: float = 15) -> "Xvfb":
        if not shutil.which("Xvfb"):
            raise HarnessError("Xvfb is not installed")
        read_end, write_end = os.pipe()
        proc = _service(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", size],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_die_with_parent))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + _scaled(timeout)
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(0.0, left))
                if not ready:
                    raise HarnessTimeout("Xvfb did not report its display in time")
                chunk = os.read(read_end, 16)
                if not chunk:
                    err = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
                    raise HarnessError(f"Xvfb failed to start: {err[-2000:]}")
                number += chunk
        except BaseException:
            proc.kill()
            proc.wait()
            raise
        finally:
            os.close(read_end)
        # Nobody reads Xvfb's complaints after start-up; don't let a full pipe stall it.
        threading.Thread(target=_drain, args=(proc.stderr,), daemon=True).start()
        return cls(proc, ":" + number.decode().strip())

    def alive(self) -> bool:
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(_scaled(5))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _drain(stream):
    with contextlib.suppress(Exception):
        while stream.read(65536):
            pass


class WindowManager:
    """An EWMH window manager (Openbox, stock configuration) on the test display."""

    def __init__(self, proc: subprocess.Popen, display: str):
        self.proc, self.display = proc, display

    @classmethod
    def start(cls, display: str, folder: str, timeout: float = 15) -> "WindowManager":
        if not shutil.which("openbox"):
            raise HarnessError("openbox is not installed")
        dirs = UserDirs(folder)
        proc = _spawn_logged(["openbox", "--sm-disable"], dirs.env(display), dirs.logs, "openbox")
        wm = cls(proc, display)
        try:
            _wait_until(wm._ready, timeout, "the window manager", interval=0.05)
        except BaseException:
            wm.stop()
            raise
        return wm

    def _ready(self) -> bool:
        if self.proc.poll() is not None:
            raise HarnessError(f"openbox exited with {self.proc.returncode}")
        done = _run(["xprop", "-display", self.display, "-root", "_NET_SUPPORTING_WM_CHECK"], 10,
                    env=_x_env(self.display))
        return b"window id" in done.stdout

    def alive(self) -> bool:
        return self.proc.poll() is None

    def stop(self):
        _stop_popen(self.proc)


def active_window(display: str) -> int | None:
    """The window the window manager reports as active (_NET_ACTIVE_WINDOW)."""
    done = _run(["xprop", "-display", display, "-root", "_NET_ACTIVE_WINDOW"], 10, env=_x_env(display))
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", done.stdout.decode(errors="replace"))
    return int(m.group(1), 16) if m and int(m.group(1), 16) else None


def screenshot(display: str, path: str, timeout: float = 15) -> str | None:
    """Saves the whole screen as PNG; returns the path, or None when that failed."""
    done = _run(["import", "-display", display, "-window", "root", path], timeout,
                env={**os.environ, "DISPLAY": display})
    return path if done.returncode == 0 and os.path.exists(path) else None


@dataclass
class XWindow:
    """A top-level X window as a client sees it, read with xwininfo and xprop."""
    id: int
    pid: int | None
    title: str
    wm_class: tuple[str, ...]
    x: int
    y: int
    width: int
    height: int
    mapped: bool
    state: tuple[str, ...] = ()
    min_size: tuple[int, int] | None = None
    max_size: tuple[int, int] | None = None
    props: dict[str, str] = field(default_factory=dict, repr=False)

    @property
    def hex_id(self) -> str:
        return hex(self.id)

    @property
    def maximized(self) -> bool:
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= set(self.state)

    @property
    def fullscreen(self) -> bool:
        return "_NET_WM_STATE_FULLSCREEN" in self.state

    @property
    def decorated(self) -> bool:
        """False when the program asked for no frame (Motif hints, decorations = 0)."""
        fields = [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", self.props.get("_MOTIF_WM_HINTS", ""))]
        return not (len(fields) >= 3 and fields[0] & 0x2 and fields[2] == 0)

    @property
    def frame_extents(self) -> tuple[int, ...] | None:
        """left, right, top, bottom of the window manager's frame, when one manages it."""
        values = re.findall(r"\d+", self.props.get("_NET_FRAME_EXTENTS", ""))
        return tuple(int(v) for v in values) if values else None


_XPROPS = ("_NET_WM_PID", "WM_CLASS", "_NET_WM_NAME", "WM_NAME", "_NET_WM_STATE",
           "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS", "WM_TRANSIENT_FOR", "_NET_FRAME_EXTENTS")


def _x_env(display: str) -> dict[str, str]:
    return {**os.environ, "DISPLAY": display, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}


def _xprop(display: str, window: str, names: Iterable[str]) -> dict[str, str]:
    done = _run(["xprop", "-display", display, "-id", window] + list(names), 10,
                env=_x_env(display))
    text = done.stdout.decode("utf-8", errors="replace")
    props: dict[str, str] = {}
    current = None
    for line in text.splitlines():
        if line.startswith(("\t", " ")) and current:
            props[current] += "\n" + line.strip()
            continue
        m = re.match(r"^([A-Za-z0-9_]+)(?:\(([^)]*)\))?\s*(?:=|:)\s?(.*)$", line)
        if m and "not found" not in line and "no such atom" not in line:
            current = m.group(1)
            props[current] = m.group(3)
        else:
            current = None
    return props


def _quoted(value: str) -> list[str]:
    return [json.loads('"' + s + '"') for s in re.findall(r'"((?:[^"\\]|\\.)*)"', value)]


def _size_hint(hints: str, label: str) -> tuple[int, int] | None:
    m = re.search(label + r" size: (\d+) by (\d+)", hints)
    return (int(m.group(1)), int(m.group(2))) if m else None


def _window_ids(display: str) -> list[str]:
    done = _run(["xprop", "-display", display, "-root", "_NET_CLIENT_LIST"], 10, env=_x_env(display))
    listed = re.findall(r"0x[0-9a-fA-F]+", done.stdout.decode(errors="replace"))
    if listed:  # a window manager keeps the list of client windows
        return listed
    done = _run(["xwininfo", "-display", display, "-root", "-children"], 10, env=_x_env(display))
    ids = []
    for line in done.stdout.decode(errors="replace").splitlines():
        m = re.match(r"^\s+(0x[0-9a-fA-F]+)\s", line)
        if m:
            ids.append(m.group(1))
    return ids


def _geometry(display: str, window: str) -> tuple[int, int, int, int, bool] | None:
    done = _run(["xwininfo", "-display", display, "-id", window], 10, env=_x_env(display))
    if done.returncode != 0:
        return None
    text = done.stdout.decode(errors="replace")

    def number(label):
        m = re.search(label + r":\s+(-?\d+)", text)
        return int(m.group(1)) if m else 0

    mapped = "IsViewable" in text
    return (number("Absolute upper-left X"), number("Absolute upper-left Y"),
            number("Width"), number("Height"), mapped)


def read_window(display: str, window: str) -> XWindow | None:
    geometry = _geometry(display, window)
    if geometry is None:
        return None
    props = _xprop(display, window, _XPROPS)
    pid = props.get("_NET_WM_PID", "")
    names = _quoted(props.get("_NET_WM_NAME", "")) or _quoted(props.get("WM_NAME", ""))
    state = tuple(s.strip() for s in props.get("_NET_WM_STATE", "").split(",") if s.strip())
    hints = props.get("WM_NORMAL_HINTS", "")
    return XWindow(
        id=int(window, 16), pid=int(pid) if pid.isdigit() else None,
        title=names[0] if names else "", wm_class=tuple(_quoted(props.get("WM_CLASS", ""))),
        x=geometry[0], y=geometry[1], width=geometry[2], height=geometry[3], mapped=geometry[4],
        state=state, min_size=_size_hint(hints, "minimum"), max_size=_size_hint(hints, "maximum"),
        props=props)


def list_windows(display: str, pid: int | None = None, mapped_only: bool = True) -> list[XWindow]:
    """Top-level windows, optionally only those of one process (by _NET_WM_PID)."""
    found = []
    for window in _window_ids(display):
        info = read_window(display, window)
        if info is None or (mapped_only and not info.mapped):
            continue
        if pid is not None and info.pid != pid:
            continue
        found.append(info)
    return found


def wait_window(display: str, pid: int | None = None,
                predicate: Callable[[XWindow], bool] | None = None,
                timeout: float = 20) -> XWindow:
    def probe():
        for w in list_windows(display, pid):
            if predicate is None or predicate(w):
                return w
        return None
    return _wait_until(probe, timeout, f"a window of pid {pid}", interval=0.2)


# ---------------------------------------------------------------------------
# Per-test private folders and environment

class UserDirs:
    """A private HOME and XDG tree, so WebKit's data and caches never touch the user's."""

    def __init__(self, base: str):
        self.base = base
        self.home = os.path.join(base, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.state = os.path.join(self.home, ".local", "state")
        self.runtime = os.path.join(base, "run")
        self.tmp = os.path.join(base, "tmp")
        self.logs = os.path.join(base, "logs")
        self.bin = os.path.join(base, "bin")      # stand-in programs, first on PATH
        self.calls = os.path.join(base, "calls")  # what the stand-ins were started with
        for path in (self.config, self.data, self.cache, self.state, self.tmp, self.logs,
                     self.bin, self.calls):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.no_bus = "unix:path=" + os.path.join(self.runtime, "no-session-bus")

    def env(self, display: str | None, bus: str | None = None,
            extra: dict[str, str | None] | None = None) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items()
               if k not in _SCRUBBED_VARS and k not in _HARNESS_VARS}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_STATE_HOME": self.state,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            # No dconf writes over D-Bus, no gvfs daemons: nothing outlives the test.
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
            "LANG": "C.UTF-8",
            # A bus that does not exist: without it GDBus would autolaunch a stray daemon.
            "DBUS_SESSION_BUS_ADDRESS": bus or self.no_bus,
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", os.defpath),
        })
        if display:
            env["DISPLAY"] = display
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env


_STUB = """#!/bin/sh
# Stand-in for {name}: records its arguments, then runs the test's script.
record="{calls}/{name}.$(date +%s%N).$$"
for arg in "$@"; do printf '%s\\0' "$arg"; done > "$record.tmp" && mv "$record.tmp" "$record"
{script}
"""


def make_stub(dirs: UserDirs, name: str, script: str = "exit 0") -> str:
    """A stand-in program on the launched programs' PATH that records every start."""
    if "/" in name or not name:
        raise ValueError(f"bad program name {name!r}")
    path = os.path.join(dirs.bin, name)
    with open(path, "w") as f:
        f.write(_STUB.format(name=name, calls=dirs.calls, script=script))
    os.chmod(path, 0o755)
    return path


def stub_calls(dirs: UserDirs, name: str) -> list[list[str]]:
    """The argument lists the stand-in was started with, oldest first."""
    prefix = name + "."
    records = sorted((f for f in os.listdir(dirs.calls) if f.startswith(prefix) and not f.endswith(".tmp")),
                     key=lambda f: int(f[len(prefix):].split(".")[0]))
    calls = []
    for record in records:
        with open(os.path.join(dirs.calls, record), "rb") as f:
            data = f.read()
        calls.append([a.decode(errors="surrogateescape") for a in data.split(b"\0")[:-1]])
    return calls


# ---------------------------------------------------------------------------
# Programs under test

class Process:
    """A program under test in a process group of its own, its output captured to files."""

    def __init__(self, argv: list[str], env: dict[str, str], cwd: str, log_dir: str, name: str):
        argv = list(argv)
        if os.sep in argv[0]:  # the program runs in its HOME, not here
            argv[0] = os.path.abspath(argv[0])
        self.argv, self.name = argv, name
        self.stdout_path = os.path.join(log_dir, f"{name}.stdout")
        self.stderr_path = os.path.join(log_dir, f"{name}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.popen = subprocess.Popen(
                self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True, preexec_fn=_die_with_parent)
        self.pid = self.popen.pid
        self._known: set[int] = set()

    @property
    def returncode(self) -> int | None:
        return self.popen.poll()

    def running(self) -> bool:
        return self.popen.poll() is None

    def wait_exit(self, timeout: float = 20) -> int:
        """The exit code (negative for a signal); fails the test on time-out."""
        try:
            return self.popen.wait(_scaled(timeout))
        except subprocess.TimeoutExpired:
            raise HarnessTimeout(f"{self.name} did not exit within {timeout:g}s") from None

    def tree(self) -> dict[int, str]:
        """pid -> command name of the process and all its descendants that still run."""
        table = _proc_table()
        pids = [self.pid] + descendants(self.pid, table) if self.pid in table else []
        self._known.update(pids)
        return {pid: table[pid][1] for pid in pids}

    def peak_rss(self) -> dict[int, tuple[str, int]]:
        """pid -> (command name, peak resident set in KiB) for the whole tree."""
        return {pid: (name, _kib(_read_status(pid).get("VmHWM"))) for pid, name in self.tree().items()}

    def terminate(self, grace: float = 3) -> int:
        """SIGTERM to the group, SIGKILL to whatever is left after grace; always reaps."""
        if self.running():
            self.tree()
            # While the leader is alive and unreaped, its group id cannot be anyone else's.
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(_scaled(grace))
            except subprocess.TimeoutExpired:
                pass
        self._kill_remains()
        return self.popen.wait()

    def _kill_remains(self):
        if self.popen.poll() is None:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.pid, signal.SIGKILL)
        # Children that left the group (WebKit's sandbox starts new sessions) or outlived
        # the leader: as subreaper we inherit them, so only our own descendants are hit.
        for pid in descendants(os.getpid()):
            if pid in self._known or _pgid(pid) == self.pid:
                _kill_quietly(pid, signal.SIGKILL)

    def stdout(self) -> str:
        return _read_text(self.stdout_path)

    def stderr(self) -> str:
        return _read_text(self.stderr_path)

    def tail(self, lines: int = 40, stream: str = "stderr") -> str:
        text = self.stderr() if stream == "stderr" else self.stdout()
        return "\n".join(text.splitlines()[-lines:])

    def wait_output(self, pattern: str, timeout: float = 10, stream: str = "stderr") -> re.Match:
        regex = re.compile(pattern)
        read = self.stderr if stream == "stderr" else self.stdout
        return _wait_until(lambda: regex.search(read()), timeout, f"{pattern!r} on {self.name}'s {stream}")


def _read_text(path: str) -> str:
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return ""


def shell_binary() -> str | None:
    path = os.environ.get(SHELL_BIN_VAR)
    return path if path and os.access(path, os.X_OK) else None


def bare_window_binary() -> str | None:
    path = os.environ.get(BARE_WINDOW_VAR)
    return path if path and os.access(path, os.X_OK) else None


# ---------------------------------------------------------------------------
# Private session bus with gnome-keyring

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <!-- No service directories: nothing is activated behind the test's back. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

SECRETS_NAME = "org.freedesktop.secrets"


class Keyring:
    """A D-Bus session bus of our own with gnome-keyring's secrets component on it.

    The login keyring is created and unlocked with a throwaway password, in the
    test's own XDG data folder. Programs see it through ``bus_address``.
    """

    def __init__(self, dirs: UserDirs, password: str | None = None, timeout: float = 15):
        self.dirs = dirs
        self.password = password or os.urandom(12).hex()
        self.socket = os.path.join(dirs.runtime, "bus")
        self.bus_address = "unix:path=" + self.socket
        config = os.path.join(dirs.base, "session-bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(address=self.bus_address))
        env = dirs.env(None, self.bus_address)
        self.env = env
        self.bus = _spawn_logged(["dbus-daemon", "--nofork", "--nopidfile", "--config-file", config],
                                 env, dirs.logs, "dbus")
        self.daemon: subprocess.Popen | None = None
        try:
            _wait_until(lambda: os.path.exists(self.socket) or self.bus.poll() is not None,
                        timeout, "the session bus")
            if self.bus.poll() is not None:
                raise HarnessError("dbus-daemon exited: " + _read_text(os.path.join(dirs.logs, "dbus.stderr")))
            self.start_daemon(timeout)
        except BaseException:
            self.stop()
            raise

    def start_daemon(self, timeout: float = 15):
        """(Re)starts gnome-keyring-daemon; it unlocks (or creates) the login keyring."""
        self.daemon = _spawn_logged(
            ["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
            self.env, self.dirs.logs, "keyring", stdin=subprocess.PIPE)
        assert self.daemon.stdin is not None
        self.daemon.stdin.write(self.password.encode())
        self.daemon.stdin.close()
        _wait_until(self._secrets_ready, timeout, "gnome-keyring on the session bus", interval=0.1)

    def _secrets_ready(self) -> bool:
        if self.daemon is None or self.daemon.poll() is not None:
            raise HarnessError("gnome-keyring-daemon exited: "
                               + _read_text(os.path.join(self.dirs.logs, "keyring.stderr")))
        done = _run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     f"string:{SECRETS_NAME}"], 5, env=self.env)
        return done.returncode == 0 and b"boolean true" in done.stdout

    def stop_daemon(self):
        """Takes the secrets service off the bus, as on a machine without a keyring."""
        _stop_popen(self.daemon)
        self.daemon = None

    def stop(self):
        self.stop_daemon()
        _stop_popen(self.bus)

    def lock(self):
        """Locks the login keyring (unlocking again needs start_daemon())."""
        _check(["dbus-send", "--session", "--print-reply", f"--dest={SECRETS_NAME}",
                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                "array:objpath:/org/freedesktop/secrets/collection/login"], env=self.env)

    # -- secret-tool wrappers

    @staticmethod
    def _attrs(attributes: dict[str, str]) -> list[str]:
        return [part for key, value in attributes.items() for part in (key, str(value))]

    def store(self, label: str, secret: str | bytes, **attributes: str):
        data = secret.encode() if isinstance(secret, str) else secret
        _check(["secret-tool", "store", f"--label={label}"] + self._attrs(attributes),
               input=data, env=self.env)

    def lookup(self, **attributes: str) -> str | None:
        done = _run(["secret-tool", "lookup"] + self._attrs(attributes), env=self.env)
        return done.stdout.decode() if done.returncode == 0 else None

    def clear(self, **attributes: str):
        _run(["secret-tool", "clear"] + self._attrs(attributes), env=self.env)

    def search(self, **attributes: str) -> list[dict[str, Any]]:
        """Every matching item as {path, label, secret, attributes, created, modified}."""
        # secret-tool prints attributes on stderr and the rest on stdout; one unbuffered
        # stream keeps each item's lines together.
        done = _run(["stdbuf", "-o0", "-e0", "secret-tool", "search", "--all", "--unlock"]
                    + self._attrs(attributes), env=self.env, stderr=subprocess.STDOUT)
        items: list[dict[str, Any]] = []
        for line in done.stdout.decode(errors="replace").splitlines():
            if line.startswith("[") and line.endswith("]"):
                items.append({"path": line[1:-1], "attributes": {}})
                continue
            key, sep, value = line.partition(" = ")
            if not sep or not items:
                continue
            if key.startswith("attribute."):
                items[-1]["attributes"][key[len("attribute."):]] = value
            else:
                items[-1][key] = value
        return items


def _spawn_logged(argv: list[str], env: dict[str, str], log_dir: str, name: str,
                  stdin=subprocess.DEVNULL) -> subprocess.Popen:
    """A service of the harness in its own process group, output appended to log files."""
    with open(os.path.join(log_dir, f"{name}.stdout"), "ab") as out, \
            open(os.path.join(log_dir, f"{name}.stderr"), "ab") as err:
        return _service(subprocess.Popen(argv, env=env, stdin=stdin, stdout=out, stderr=err,
                                         start_new_session=True, preexec_fn=_die_with_parent))


def _stop_popen(proc: subprocess.Popen | None, grace: float = 3):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(_scaled(grace))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------------------
# Fake platform server

class Headers:
    """Case-insensitive view of request headers, keeping repeats and order."""

    def __init__(self, items: list[tuple[str, str]]):
        self.items = items

    def get(self, name: str, default: str | None = None) -> str | None:
        name = name.lower()
        for key, value in self.items:
            if key.lower() == name:
                return value
        return default

    def get_all(self, name: str) -> list[str]:
        return [v for k, v in self.items if k.lower() == name.lower()]

    def __getitem__(self, name: str) -> str:
        value = self.get(name)
        if value is None:
            raise KeyError(name)
        return value

    def __contains__(self, name: str) -> bool:
        return self.get(name) is not None

    def __repr__(self):
        return repr(self.items)


@dataclass
class Response:
    """What a route answers. body may be bytes, str or a JSON-able value."""
    body: Any = b""
    status: int = 200
    content_type: str | None = None
    headers: dict[str, str] | list[tuple[str, str]] | None = None

    def encoded(self) -> tuple[bytes, str]:
        if isinstance(self.body, bytes):
            return self.body, self.content_type or "application/octet-stream"
        if isinstance(self.body, str):
            return self.body.encode(), self.content_type or "text/html; charset=utf-8"
        return json.dumps(self.body).encode(), self.content_type or "application/json"


class Request:
    """One request as the server saw it; handler functions also answer through it."""

    def __init__(self, handler: "_Handler", body: bytes):
        self._handler = handler
        self.method = handler.command
        self.target = handler.path
        parsed = urllib.parse.urlsplit(handler.path)
        self.path = parsed.path
        self.query_string = parsed.query
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        self.headers = Headers(list(handler.headers.items()))
        self.body = body
        self.scheme = "https" if handler.server.tls else "http"
        self.port = handler.server.server_address[1]
        host = self.headers.get("host", "") or ""
        self.host = re.sub(r":\d+$", "", host).lower()
        self.client = handler.client_address
        self.time = time.monotonic()
        self.responded = False

    @property
    def url(self) -> str:
        return f"{self.scheme}://{self.headers.get('host', '')}{self.target}"

    def arg(self, name: str, default: str | None = None) -> str | None:
        values = self.query.get(name)
        return values[0] if values else default

    def json(self) -> Any:
        return json.loads(self.body.decode() or "null")

    # -- answering from a handler function

    def respond(self, body: Any = b"", status: int = 200, content_type: str | None = None,
                headers: dict[str, str] | list[tuple[str, str]] | None = None):
        self._handler.send_answer(Response(body, status, content_type, headers))
        self.responded = True

    def send_head(self, status: int = 200, headers: dict[str, str] | None = None,
                  content_type: str | None = None, length: int | None = None):
        """Starts a response whose body the handler then writes piece by piece."""
        h = self._handler
        h.send_response(status)
        if content_type:
            h.send_header("Content-Type", content_type)
        for key, value in _header_items(headers):
            h.send_header(key, value)
        if length is None:
            h.send_header("Connection", "close")
            h.close_connection = True
        else:
            h.send_header("Content-Length", str(length))
        h.end_headers()
        self.responded = True

    def write(self, data: bytes | str):
        self._handler.wfile.write(data.encode() if isinstance(data, str) else data)
        self._handler.wfile.flush()

    def abort(self):
        """Drops the connection at once, without an answer (the client sees a reset)."""
        h = self._handler
        with contextlib.suppress(OSError):
            h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        with contextlib.suppress(OSError):
            h.connection.close()
        h.close_connection = True
        self.responded = True

    def __repr__(self):
        return f"<Request {self.method} {self.url}>"


def _header_items(headers) -> list[tuple[str, str]]:
    if not headers:
        return []
    return list(headers.items()) if isinstance(headers, dict) else list(headers)


class Report(dict):
    """The JSON a page posted to /__report, with the request that carried it."""

    def __init__(self, data: dict, request: Request):
        super().__init__(data)
        self.request = request
        self.host = request.host
        self.origin = request.headers.get("origin")
        self.received = request.time

    @property
    def kind(self) -> str | None:
        return self.get("kind")


class Recorder:
    """Requests and reports of one test, shared by all its servers."""

    def __init__(self):
        self.requests: list[Request] = []
        self.reports: list[Report] = []
        self.tls_errors: list[str] = []
        self._changed = threading.Condition()

    def add_request(self, request: Request):
        with self._changed:
            self.requests.append(request)
            self._changed.notify_all()

    def add_report(self, report: Report):
        with self._changed:
            self.reports.append(report)
            self._changed.notify_all()

    def add_tls_error(self, text: str):
        with self._changed:
            self.tls_errors.append(text)
            self._changed.notify_all()

    def mark(self) -> int:
        """A position in the reports; wait_report(after=mark) looks only past it."""
        with self._changed:
            return len(self.reports)

    def _wait(self, items: list, match: Callable[[Any], bool], after: int, timeout: float, what: str):
        deadline = time.monotonic() + _scaled(timeout)
        with self._changed:
            while True:
                for item in items[after:]:
                    if match(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [dict(r) if isinstance(r, Report) else repr(r) for r in items[after:]][-10:]
                    raise HarnessTimeout(f"timed out after {timeout:g}s waiting for {what}; seen: {seen}")
                self._changed.wait(min(left, 0.5))

    def wait_report(self, match: str | dict | Callable[[Report], bool] | None = None,
                    timeout: float = 15, after: int = 0) -> Report:
        return self._wait(self.reports, _matcher(match, "kind"), after, timeout, f"report {match!r}")

    def wait_request(self, match: str | dict | Callable[[Request], bool] | None = None,
                     timeout: float = 15, after: int = 0) -> Request:
        return self._wait(self.requests, _matcher(match, "path"), after, timeout, f"request {match!r}")

    def requests_to(self, path: str | None = None, method: str | None = None,
                    host: str | None = None) -> list[Request]:
        with self._changed:
            return [r for r in self.requests
                    if (path is None or r.path == path) and (method is None or r.method == method)
                    and (host is None or r.host == host)]


def _matcher(match, key: str) -> Callable[[Any], bool]:
    if match is None:
        return lambda item: True
    if callable(match):
        return match
    if isinstance(match, str):
        return lambda item: (item.get(key) if isinstance(item, dict) else getattr(item, key)) == match

    def subset(item):
        for k, v in match.items():
            got = item.get(k, object()) if isinstance(item, dict) else getattr(item, k, object())
            if got != v:
                return False
        return True
    return subset


@dataclass
class Route:
    method: str
    path: str
    host: str | None
    prefix: bool
    response: Response | None
    handler: Callable[[Request], Any] | None
    hits: int = 0

    def matches(self, request: Request) -> bool:
        if self.method != "*" and self.method != request.method:
            return False
        if self.host is not None and self.host != request.host:
            return False
        return request.path.startswith(self.path) if self.prefix else request.path == self.path


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_HTTPServer"
    timeout = 30  # idle keep-alive connections end on their own

    def setup(self):
        super().setup()
        self.server.track(self.connection, True)

    def finish(self):
        with contextlib.suppress(OSError):
            super().finish()
        self.server.track(self.connection, False)

    def handle(self):
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as e:
                self.server.recorder.add_tls_error(f"{self.client_address}: {e}")
                self.close_connection = True
                return
        with contextlib.suppress(ConnectionError, ssl.SSLError, socket.timeout, OSError):
            super().handle()

    def log_message(self, fmt, *args):
        pass

    def _read_body(self) -> bytes:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _dispatch(self):
        request = Request(self, self._read_body())
        self.server.recorder.add_request(request)
        if request.path == REPORT_PATH:
            return self._answer_report(request)
        route = self.server.find_route(request)
        if route is None:
            return self.send_answer(Response("not found\n", 404, "text/plain"))
        route.hits += 1
        if route.handler is None:
            return self.send_answer(route.response)
        try:
            result = route.handler(request)
        except Exception:
            traceback.print_exc()
            if not request.responded:
                self.send_answer(Response("handler failed\n", 500, "text/plain"))
            return
        if request.responded:
            return
        if result is None:
            result = Response(b"", 204)
        elif not isinstance(result, Response):
            result = Response(result)
        self.send_answer(result)

    def _answer_report(self, request: Request):
        cors = [("Access-Control-Allow-Origin", request.headers.get("origin") or "*"),
                ("Access-Control-Allow-Methods", "POST, GET, OPTIONS"),
                ("Access-Control-Allow-Headers", "content-type"),
                ("Access-Control-Allow-Credentials", "true"),
                ("Access-Control-Allow-Private-Network", "true"),
                ("Vary", "Origin"), ("Cache-Control", "no-store")]
        if request.method == "OPTIONS":
            return self.send_answer(Response(b"", 204, headers=cors))
        try:
            if request.method == "GET":
                data = json.loads(request.arg("json", "{}") or "{}")
            else:
                data = json.loads(request.body.decode() or "{}")
            if not isinstance(data, dict):
                data = {"kind": None, "value": data}
        except (ValueError, UnicodeDecodeError):
            return self.send_answer(Response("bad report\n", 400, "text/plain", cors))
        self.server.recorder.add_report(Report(data, request))
        self.send_answer(Response(b"", 204, headers=cors))

    def send_answer(self, response: Response):
        body, content_type = response.encoded()
        self.send_response(response.status)
        extra = _header_items(response.headers)
        names = {k.lower() for k, _ in extra}
        if response.status not in (204, 304) and "content-type" not in names:
            self.send_header("Content-Type", content_type)
        if "content-length" not in names and response.status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        if "date" not in names:
            self.send_header("Date", email.utils.formatdate(usegmt=True))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD" and response.status not in (204, 304):
            self.wfile.write(body)
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = _dispatch


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, recorder: Recorder, tls: str | None):
        self.recorder = recorder
        self.tls = tls
        self.routes: list[Route] = []
        self._routes_lock = threading.Lock()
        self._connections: set[socket.socket] = set()
        self._conn_lock = threading.Lock()
        super().__init__(address, _Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls is not None:
            # The handshake runs in the connection's own thread, so a stuck client
            # never blocks the accept loop.
            # The context is looked up per connection: add_hosts() may have re-issued it.
            sock.settimeout(_scaled(10))
            context = session().pki.context(self.tls)
            sock = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass

    def track(self, conn: socket.socket, alive: bool):
        with self._conn_lock:
            (self._connections.add if alive else self._connections.discard)(conn)

    def drop_connections(self):
        with self._conn_lock:
            conns = list(self._connections)
        for conn in conns:
            with contextlib.suppress(OSError):
                conn.shutdown(socket.SHUT_RDWR)

    def find_route(self, request: Request) -> Route | None:
        with self._routes_lock:
            candidates = [r for r in reversed(self.routes) if r.matches(request)]
        # Host-specific routes win over any-host ones, exact paths over prefixes,
        # longer prefixes over shorter ones, then the latest registration.
        candidates.sort(key=lambda r: (r.host is not None, not r.prefix, len(r.path)), reverse=True)
        return candidates[0] if candidates else None


class FakeServer:
    """The fake platform on one port: routes registered by the test, every request recorded.

    ``tls`` is "trusted" (our CA, all test hosts), "untrusted" (a certificate of another
    CA), "wrong-host" (our CA, a name none of the test hosts has) or None for plain HTTP.
    """

    def __init__(self, port: int = 443, tls: str | None = "trusted", recorder: Recorder | None = None,
                 bind: str = "127.0.0.1"):
        self.recorder = recorder or Recorder()
        if tls:
            session().pki.context(tls)  # made now, so an unknown kind fails here
        self.tls = tls
        self._httpd = _HTTPServer((bind, port), self.recorder, tls)
        self.port = self._httpd.server_address[1]
        self._stopped = False
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.1},
                                        name=f"fake-server-{self.port}", daemon=True)
        self._thread.start()

    @property
    def scheme(self) -> str:
        return "https" if self.tls else "http"

    def url(self, path: str = "/", host: str = APP_HOST) -> str:
        default = 443 if self.tls else 80
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{host}{port}{path}"

    def route(self, path: str, body: Any = b"", *, method: str = "GET", host: str | None = None,
              status: int = 200, content_type: str | None = None,
              headers: dict[str, str] | list[tuple[str, str]] | None = None,
              handler: Callable[[Request], Any] | None = None, prefix: bool = False) -> Route:
        """Answers method+path (and host, when given) with a fixed response or a handler.

        A handler gets the Request and returns a Response, bytes, str, a JSON-able value
        or None (for 204), or answers itself through request.respond/send_head/write/abort.
        It runs in the connection's own thread, so it may sleep.
        """
        route = Route(method.upper(), path, host.lower() if host else None, prefix,
                      None if handler else Response(body, status, content_type, headers), handler)
        with self._httpd._routes_lock:
            self._httpd.routes.append(route)
        return route

    def page(self, path: str, body: str = "", *, head: str = "", title: str = "",
             host: str | None = None, report_load: bool = True, headers=None) -> Route:
        """An HTML page that includes report_js (and reports its load event)."""
        return self.route(path, page_html(body, head=head, title=title, report_load=report_load),
                          host=host, content_type="text/html; charset=utf-8", headers=headers)

    def unroute(self, route: Route):
        with self._httpd._routes_lock:
            self._httpd.routes.remove(route)

    def stop(self):
        """Closes the port (later connections are refused); safe to call twice."""
        if self._stopped:
            return
        self._stopped = True
        self._httpd.shutdown()
        self._httpd.drop_connections()
        self._httpd.server_close()
        self._thread.join(_scaled(5))

    # Shortcuts to the recorder.
    @property
    def requests(self) -> list[Request]:
        return self.recorder.requests

    @property
    def reports(self) -> list[Report]:
        return self.recorder.reports

    def wait_report(self, match=None, timeout: float = 15, after: int = 0) -> Report:
        return self.recorder.wait_report(match, timeout, after)

    def wait_request(self, match=None, timeout: float = 15, after: int = 0) -> Request:
        return self.recorder.wait_request(match, timeout, after)


# ---------------------------------------------------------------------------
# Page side

_REPORT_JS = r"""
(function () {
  var endpoint = %(endpoint)s;
  function report(kind, data) {
    var message = {kind: kind, href: String(location.href), t: performance.now()};
    if (data) for (var k in data) message[k] = data[k];
    var body = JSON.stringify(message);
    try {
      return fetch(endpoint, {method: "POST", body: body, keepalive: true, mode: "cors",
                              credentials: "omit", headers: {"content-type": "text/plain"}})
        .then(function () {}, function () {
          if (navigator.sendBeacon) navigator.sendBeacon(endpoint, body);
        });
    } catch (e) {
      if (navigator.sendBeacon) navigator.sendBeacon(endpoint, body);
      return Promise.resolve();
    }
  }
  window.__report = report;
  window.addEventListener("error", function (e) {
    report("js-error", {message: String(e.message), source: String(e.filename || ""), line: e.lineno || 0});
  });
  window.addEventListener("unhandledrejection", function (e) {
    report("js-error", {message: String(e.reason)});
  });
  %(on_load)s
})();
"""


def report_js(endpoint: str | None = None, report_load: bool = False) -> str:
    """JavaScript that defines window.__report(kind, data) -> Promise.

    It posts {kind, href, t, ...data} to /__report on the page's own origin (or to the
    absolute ``endpoint``, e.g. for pages on a custom scheme). Uncaught errors are
    reported as kind "js-error"; with report_load the load event is reported as "load".
    """
    on_load = ('window.addEventListener("load", function () { report("load", '
               '{readyState: document.readyState, title: document.title}); });') if report_load else ""
    return _REPORT_JS % {"endpoint": json.dumps(endpoint or REPORT_PATH), "on_load": on_load}


def page_html(body: str = "", *, head: str = "", title: str = "", report_load: bool = True) -> str:
    return ("<!doctype html>\n<html><head><meta charset=\"utf-8\">"
            f"<title>{title}</title><script>{report_js(report_load=report_load)}</script>{head}"
            f"</head><body>{body}</body></html>\n")


# ---------------------------------------------------------------------------
# unittest integration

class E2ETestCase(unittest.TestCase):
    """Base class: a fake server on :443, private folders, and full clean-up per test.

    Class attributes: ``use_keyring = True`` starts a private bus with gnome-keyring
    for every test of the class, ``use_window_manager = True`` runs Openbox on the
    display; otherwise a test calls start_keyring() / start_window_manager() itself.
    """

    use_keyring = False
    use_window_manager = False

    def setUp(self):
        super().setUp()
        self.session = session()
        self.workdir = self.session.new_test_dir(self.id())
        self.dirs = UserDirs(self.workdir)
        self.recorder = Recorder()
        self.processes: list[Process] = []
        self.servers: list[FakeServer] = []
        self.keyring: Keyring | None = None
        self.window_manager: WindowManager | None = None
        self.screenshots: list[str] = []
        self.addCleanup(self._tear_down_everything)
        self.addCleanup(self._diagnose_on_failure)  # runs first: the programs are still up
        self.server = self.add_server(443)
        if self.use_keyring:
            self.start_keyring()
        if self.use_window_manager:
            self.start_window_manager()

    # -- servers

    def add_server(self, port: int = 443, tls: str | None = "trusted") -> FakeServer:
        server = FakeServer(port, tls, self.recorder)
        self.servers.append(server)
        return server

    def route(self, path: str, body: Any = b"", **kw) -> Route:
        return self.server.route(path, body, **kw)

    def page(self, path: str, body: str = "", **kw) -> Route:
        return self.server.page(path, body, **kw)

    def wait_report(self, match=None, timeout: float = 15, after: int = 0) -> Report:
        return self.recorder.wait_report(match, timeout, after)

    def wait_request(self, match=None, timeout: float = 15, after: int = 0) -> Request:
        return self.recorder.wait_request(match, timeout, after)

    # -- programs

    @property
    def display(self) -> str:
        return self.session.display()

    def env(self, extra: dict[str, str | None] | None = None, display: bool = True) -> dict[str, str]:
        bus = self.keyring.bus_address if self.keyring else None
        return self.dirs.env(self.display if display else None, bus, extra)

    def launch(self, argv: list[str], env: dict[str, str | None] | None = None,
               name: str | None = None, display: bool = True) -> Process:
        """Starts a program with the test's folders, display and bus; env adds/removes (None)."""
        name = name or f"{len(self.processes) + 1}-{os.path.basename(argv[0])}"
        proc = Process(argv, self.env(env, display), self.dirs.home, self.dirs.logs, name)
        self.processes.append(proc)
        return proc

    def launch_shell(self, *args: str, env: dict[str, str | None] | None = None,
                     display: bool = True) -> Process:
        binary = shell_binary()
        if binary is None:
            self.skipTest(f"{SHELL_BIN_VAR} does not name the shell binary")
        shells = sum(1 for p in self.processes if p.name == "shell" or p.name.startswith("shell-"))
        name = "shell" if shells == 0 else f"shell-{shells + 1}"
        return self.launch([binary, *args], env, name, display)

    def stub(self, name: str, script: str = "exit 0") -> str:
        """Puts a stand-in program first on PATH; script is sh code run after recording."""
        return make_stub(self.dirs, name, script)

    def stub_calls(self, name: str) -> list[list[str]]:
        return stub_calls(self.dirs, name)

    def wait_stub_call(self, name: str, count: int = 1, timeout: float = 15) -> list[list[str]]:
        return _wait_until(lambda: len(self.stub_calls(name)) >= count and self.stub_calls(name),
                           timeout, f"{count} start(s) of {name}")

    def start_keyring(self, password: str | None = None) -> Keyring:
        """Private session bus + unlocked login keyring; later launches use it."""
        if self.keyring is None:
            self.keyring = Keyring(self.dirs, password)
        return self.keyring

    # -- X

    def start_window_manager(self) -> WindowManager:
        """Openbox for this test (stopped at its end); window states then really change."""
        if self.window_manager is None:
            self.window_manager = self.session.start_window_manager()
        return self.window_manager

    def active_window(self) -> int | None:
        return active_window(self.display)

    def windows(self, proc: Process | None = None, mapped_only: bool = True) -> list[XWindow]:
        return list_windows(self.display, proc.pid if proc else None, mapped_only)

    def wait_window(self, proc: Process | None = None,
                    predicate: Callable[[XWindow], bool] | None = None, timeout: float = 20) -> XWindow:
        return wait_window(self.display, proc.pid if proc else None, predicate, timeout)

    def screenshot(self, name: str = "screen", start_display: bool = True) -> str | None:
        """Saves the screen in the test's logs (kept when the test fails); returns the path."""
        if not start_display and (self.session.xvfb is None or not self.session.xvfb.alive()):
            return None
        path = screenshot(self.display, os.path.join(self.dirs.logs, f"{name}.png"))
        if path:
            self.screenshots.append(path)
        return path

    # -- clean-up

    def _failed(self) -> bool:
        """Whether this test (or one of its subtests) has failed or errored so far."""
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        bad = list(getattr(result, "failures", [])) + list(getattr(result, "errors", []))
        return any(getattr(test, "test_case", test) is self for test, _ in bad)

    def _diagnose_on_failure(self):
        if not self._failed():
            return
        out = sys.stderr
        print(f"\n===== {self.id()} failed; diagnostics =====", file=out)
        shot = self.screenshot("failure", start_display=False)
        for proc in self.processes:
            state = "running" if proc.running() else f"exit {proc.returncode}"
            print(f"--- {proc.name} ({state}): {' '.join(proc.argv)}", file=out)
            print(f"--- stderr tail:\n{proc.tail(40)}", file=out)
            tail = proc.tail(10, "stdout")
            if tail:
                print(f"--- stdout tail:\n{tail}", file=out)
        print("--- last requests:", file=out)
        for request in self.recorder.requests[-15:]:
            print(f"    {request.method} {request.url}", file=out)
        if self.recorder.tls_errors:
            print(f"--- TLS handshake failures: {self.recorder.tls_errors[-5:]}", file=out)
        print(f"--- reports: {[dict(r) for r in self.recorder.reports[-10:]]}", file=out)
        kept = self._keep_artifacts()
        if kept:
            print(f"--- logs and screenshot kept in {kept}" + (" (failure.png)" if shot else ""), file=out)

    def _keep_artifacts(self) -> str | None:
        base = os.environ.get("TELIV_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "teliv-e2e-artifacts")
        target = os.path.join(base, re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id()))
        try:
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(self.dirs.logs, target)
            return target
        except OSError:
            return None

    def _tear_down_everything(self):
        for proc in reversed(self.processes):
            proc.terminate()
        if self.keyring:
            self.keyring.stop()
        if self.window_manager:
            self.window_manager.stop()
        for server in self.servers:
            server.stop()
        self.session.sweep_orphans()
        if not self._failed() and os.environ.get("TELIV_E2E_KEEP") != "1":
            shutil.rmtree(self.workdir, ignore_errors=True)


def main(argv: list[str] | None = None):
    """Entry point of every e2e test script: namespace, session, unittest, clean-up."""
    enter_namespace()
    sess = session()
    try:
        program = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        sess.close()
    sys.exit(0 if ok else 1)
