"""Tessaloom under the real Orca screen reader: a virtual X server with a
window manager, a private session bus with the accessibility bus on it,
Orca speaking into a file, and the program itself playing against a gateway
on 127.0.0.2. Keys go in through XTest (xdotool), as a keyboard's would.

Only one Orca may run per user on a machine, so every session takes a lock
shared by all checkouts; a session that cannot start raises Unavailable."""

import errno
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

LOCK_FILE = "/tmp/tessaloom-orca.lock"
LOCK_WAIT = 240  # seconds; another checkout's Orca tests may hold it meanwhile
NOTIFICATION_DAEMON = "/usr/lib/notification-daemon/notification-daemon"
HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY = "127.0.0.2"
# Orca may take its time with an event burst on a loaded machine.
DEFAULT_WAIT = 10


class Unavailable(Exception):
    """Orca, or something it needs, cannot run here."""


def _wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


class Session:
    def __init__(self, binary, notifications=False):
        self.binary = os.path.abspath(binary)
        self.notifications = notifications
        self.dir = tempfile.mkdtemp(prefix="tessaloom-orca-")
        self.speech_log = os.path.join(self.dir, "speech.txt")
        self.processes = []  # (name, Popen), stopped in reverse order
        self.lock = None
        self.env = None
        self.gateway = None
        self.app = None
        self._mark = 0

    # ---- start and stop ----

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        for tool in ("orca", "Xvfb", "openbox", "xdotool", "dbus-daemon", "gdbus"):
            if shutil.which(tool) is None:
                raise Unavailable(f"{tool} is not installed")
        for path, package in (("/usr/libexec/at-spi-bus-launcher", "at-spi2-core"),
                              (NOTIFICATION_DAEMON, "notification-daemon")):
            if (package != "notification-daemon" or self.notifications) \
                    and not os.path.exists(path):
                raise Unavailable(f"{package} is not installed")
        self._take_lock()
        self.env = self._base_env()
        self._start_x()
        self._start_bus()
        self._start_orca()
        if self.notifications:
            self._start_notification_service()
        self._start_app()

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)
        self.processes = []
        if self.gateway is not None:
            self.gateway.close()
            self.gateway = None
        if self.lock is not None:
            self.lock.close()
            self.lock = None
        if os.environ.get("TESSALOOM_ORCA_KEEP"):
            print(f"session files kept in {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def _take_lock(self):
        old = os.umask(0)
        try:
            fd = os.open(LOCK_FILE, os.O_RDWR | os.O_CREAT, 0o666)
        finally:
            os.umask(old)
        self.lock = os.fdopen(fd, "r+")

        def locked():
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except OSError as error:
                if error.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
                return False

        if not _wait_for(locked, LOCK_WAIT, 0.2):
            raise Unavailable(f"another Orca session held {LOCK_FILE} for {LOCK_WAIT} s")

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                            "GTK_MODULES", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        for sub in ("home", "run", "config", "data", "cache"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        env.update(HOME=os.path.join(self.dir, "home"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", GDK_BACKEND="x11")
        return env

    def _spawn(self, name, argv, env=None, **kwargs):
        log = open(os.path.join(self.dir, name + ".log"), "wb")
        process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=kwargs.pop("stdout", log), stderr=log,
                                   cwd=kwargs.pop("cwd", self.dir), **kwargs)
        log.close()
        self.processes.append((name, process))
        return process

    def _read_line(self, process, fd, timeout, what):
        deadline = time.monotonic() + timeout
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                raise Unavailable(f"{what} did not start")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise Unavailable(f"{what} did not start")
                data += chunk
        return data.split(b"\n")[0].decode().strip()

    def _start_x(self):
        read, write = os.pipe()
        try:
            xvfb = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                                        "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                               pass_fds=(write,))
        finally:
            os.close(write)
        try:
            display = self._read_line(xvfb, read, 20, "Xvfb")
        finally:
            os.close(read)
        self.env["DISPLAY"] = ":" + display
        self._spawn("openbox", ["openbox", "--sm-disable"])

    def _start_bus(self):
        bus = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(bus, bus.stdout.fileno(), 20,
                                                               "the session bus")
        self._spawn("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])

        if not _wait_for(lambda: self._name_owned("org.a11y.Bus"), 20, 0.1):
            raise Unavailable("the accessibility bus did not start")

    def _name_owned(self, name):
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
             "--object-path", "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.NameHasOwner", name],
            env=self.env, capture_output=True, text=True, timeout=10)
        return "true" in result.stdout

    def _start_notification_service(self):
        # As a desktop runs it: its popups reach Orca through GTK 3's own bridge.
        self._spawn("notification-daemon", [NOTIFICATION_DAEMON])
        if not _wait_for(lambda: self._name_owned("org.freedesktop.Notifications"), 20, 0.1):
            raise Unavailable("the notification service did not start")

    def _start_orca(self):
        prefs = os.path.join(self.dir, "orca")
        os.makedirs(prefs)
        general = {
            "speechServerFactory": "speech_to_file",
            "speechServerInfo": None,
            "enableSpeech": True,
            "enableBraille": False,
            "enableBrailleMonitor": False,
            "enableSound": False,
            "enableTutorialMessages": False,
            "keyboardLayout": 1,  # desktop: Insert is the Orca key, the keypad reviews
            "orcaModifierKeys": ["Insert", "KP_Insert"],
            "verbalizePunctuationStyle": 3,  # none
            "onlySpeakDisplayedText": False,
            "profile": ["Default", "default"],
            "activeProfile": ["Default", "default"],
            "startingProfile": ["Default", "default"],
        }
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": general, "profiles": {"default": {"profile": ["Default",
                                                                                "default"]}},
                       "pronunciations": {}, "keybindings": {}}, f)
        env = dict(self.env, PYTHONPATH=HERE, TESSALOOM_SPEECH_LOG=self.speech_log)
        env.pop("G_DEBUG", None)  # Orca's own toolkit warnings are not ours to judge
        argv = ["orca", "-u", prefs]
        if os.environ.get("TESSALOOM_ORCA_DEBUG"):
            argv += ["--debug-file", os.path.join(self.dir, "orca-debug.txt")]
        orca = self._spawn("orca", argv, env=env)
        if not self.wait_spoken("Screen reader on", timeout=30):
            with open(os.path.join(self.dir, "orca.log"), errors="replace") as f:
                said = f.read().strip().splitlines()
            reason = said[-1] if said else "no output"
            if orca.poll() is not None:
                raise Unavailable(f"Orca did not start: {reason}")
            raise Unavailable("Orca did not say it was ready within 30 s")

    def _start_app(self):
        self.gateway = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.gateway.bind((GATEWAY, 8886))
        except OSError as error:
            raise Unavailable(f"cannot play the gateway on {GATEWAY}:8886: {error}")
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        with open(os.path.join(work, "tessaloom.ini"), "w") as f:
            f.write(f"[GENERAL]\nFRNCIP={GATEWAY}\n")
        env = dict(self.env, GTK_MODULES="gail:atk-bridge")
        mark = self.mark()
        self.app = self._spawn("tessaloom", [self.binary], env=env, cwd=work)
        if self.receive(20) != "#GETALL:":
            raise AssertionError("Tessaloom did not ask the gateway for its state")
        # The window takes the focus on its first control.
        if not self.wait_spoken("Show Virtual LCD", since=mark, timeout=20):
            raise AssertionError("Orca did not speak Tessaloom's window: " + repr(self.spoken(mark)))

    # ---- the gateway's side ----

    def send(self, *texts):
        for text in texts:
            data = text.encode("utf-8") if isinstance(text, str) else text
            self.gateway.sendto(data, ("127.0.0.1", 8887))

    def receive(self, timeout):
        ready, _, _ = select.select([self.gateway], [], [], timeout)
        if not ready:
            return None
        return self.gateway.recv(8192).decode("utf-8", "replace")

    # ---- keys and speech ----

    def keys(self, *names, delay=150):
        subprocess.run(["xdotool", "key", "--delay", str(delay), *names], env=self.env,
                       check=True, timeout=30)

    def mark(self):
        """The place in the speech log after which a check looks."""
        return len(self.spoken(0))

    def spoken(self, since=None):
        try:
            with open(self.speech_log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        return lines[self._mark if since is None else since:]

    def wait_spoken(self, text, since=0, timeout=DEFAULT_WAIT):
        """The first utterance after `since` that holds `text`, or None."""
        def found():
            for line in self.spoken(since):
                if text in line:
                    return line
            return None
        return _wait_for(found, timeout)

    def quiet(self, seconds=0.8, timeout=DEFAULT_WAIT):
        """Waits until Orca has said nothing for `seconds`."""
        count, since = self.mark(), time.monotonic()
        deadline = since + timeout
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = self.mark()
            if now != count:
                count, since = now, time.monotonic()
            elif time.monotonic() - since >= seconds:
                return True
        return False

    def say_after(self, action, text, timeout=DEFAULT_WAIT):
        """Runs `action` and returns the utterance holding `text` that follows,
        or None; `said` then holds everything spoken meanwhile."""
        mark = self.mark()
        action()
        found = self.wait_spoken(text, since=mark, timeout=timeout)
        self.said = self.spoken(mark)
        return found
