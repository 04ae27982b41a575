"""The simulated controller's servers as a process, without Wine: the ports
they take and list, the servers the registry switches off, the three ways
they end (a restart, the controller's shell gone, a stop), and the web
server as curl and wget meet it."""

import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SERVER = os.path.join(ROOT, "sim", "network", "kv7700-network")


def dword(n):
    return "4\t" + n.to_bytes(4, "little").hex()


def sz(text):
    return "1\t" + (text + "\0").encode("utf-16-le").hex()


def free_base():
    """Three free consecutive ports."""
    for _ in range(100):
        base = random.randrange(20000, 60000)
        sockets = []
        try:
            for port in range(base, base + 3):
                s = socket.socket()
                sockets.append(s)
                s.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no three free ports")


# How long the servers' process may take to start listening.
SERVER_START_SECONDS = 60


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def end_processes_of(home):
    """Ends at once, as a power cut would, every process of the controller
    in HOME: a Telnet session's shell (named with the folder) and what it
    started with the folder's Wine prefix in its environment (Wine's
    server, the prefix's first start), in sessions of their own."""
    folder = os.fsencode(home)
    mark = b"WINEPREFIX=" + os.fsencode(os.path.join(home, "prefix"))

    def of_controller(pid):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if folder in f.read().split(b"\0"):
                    return True
            with open("/proc/%s/environ" % pid, "rb") as f:
                return mark in f.read().split(b"\0")
        except OSError:
            return False

    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = [int(entry) for entry in os.listdir("/proc") if entry.isdigit() and of_controller(entry)]
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)


class Controller:
    """A controller folder as a boot leaves it: its settings, its counts,
    the shell that owns it (a process of our own), an empty drive C."""

    def __init__(self, settings):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = self.tmp.name
        self.run = os.path.join(self.home, "run")
        os.makedirs(self.run)
        os.makedirs(os.path.join(self.home, "prefix", "drive_c", "Temp"))
        with open(os.path.join(self.run, "server-settings"), "w") as f:
            f.write("\n".join(settings))
        self.owner = subprocess.Popen(["sleep", "600"])
        self.write("owner.pid", self.owner.pid)
        self.write("booted", 0)
        self.server = None

    def write(self, name, value):
        with open(os.path.join(self.run, name), "w") as f:
            f.write("%s\n" % value)

    def start(self, port_base=None):
        self.launch(port_base=port_base)
        self.wait_listening()

    def launch(self, port_base=None, port_from=None):
        env = dict(os.environ)
        for name, value in (("KV7700_PORT_BASE", port_base), ("KV7700_PORT_FROM", port_from)):
            env.pop(name, None)
            if value is not None:
                env[name] = str(value)
        self.server = subprocess.Popen([sys.executable, SERVER, ROOT, self.home, self.home, self.home], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait_listening(self):
        # The wait is on the machine, not on the servers' answer: a Python
        # with Twisted starting while other test programs and a busy core
        # share the machine's two cores took more than 10 s.
        if not wait_for(lambda: os.path.exists(os.path.join(self.run, "network")) or self.server.poll() is not None,
                        seconds=SERVER_START_SECONDS):
            raise AssertionError("the servers did not start")
        if self.server.poll() is not None:
            raise AssertionError("the servers ended: %s" % self.server.stderr.read().decode())

    def ports(self):
        with open(os.path.join(self.run, "network")) as f:
            return dict((name, int(port)) for name, port in (line.split() for line in f))

    def close(self):
        for process in (self.server, self.owner):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        if self.server is not None:
            self.server.stderr.close()
        # A Telnet connection starts the controller's Wine session in its
        # prefix, which a controller's stop ends and nothing here would: it
        # went on writing the prefix while the folder was removed
        # ("Directory not empty: 'prefix'", once in ten rounds of the hunt).
        end_processes_of(self.home)
        self.tmp.cleanup()


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class ServerProcessTest(unittest.TestCase):
    def controller(self, settings):
        c = Controller(settings)
        self.addCleanup(c.close)
        return c

    def test_ports_from_the_base_and_a_server_switched_off(self):
        c = self.controller(["Comm\\HTTPD\tIsEnabled\t" + dword(0)])
        base = free_base()
        c.start(port_base=base)
        self.assertEqual(c.ports(), {"ftp": base, "telnet": base + 1})
        self.assertTrue(listens(base) and listens(base + 1))
        self.assertFalse(listens(base + 2))

    def test_servers_started_at_once_from_one_port_take_ports_of_their_own(self):
        # Controllers of fleets started together, all told the same first
        # port, one of the first three held by another program.
        base = free_base()
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", base + 1))
        held.listen(1)
        controllers = [self.controller([]) for _ in range(3)]
        for c in controllers:
            c.launch(port_from=base)
        for c in controllers:
            c.wait_listening()
        firsts = set()
        for c in controllers:
            ports = c.ports()
            self.assertEqual((ports["telnet"], ports["http"]), (ports["ftp"] + 1, ports["ftp"] + 2))
            self.assertTrue(ports["ftp"] > base and (ports["ftp"] - base) % 3 == 0, ports)
            firsts.add(ports["ftp"])
        self.assertEqual(len(firsts), 3, "two controllers share ports")

    def test_the_ways_the_servers_end(self):
        def restart(c):
            c.write("restarts", 1)

        def owner_gone(c):
            c.owner.kill()
            c.owner.wait()

        def stopped(c):
            c.server.send_signal(signal.SIGTERM)

        for end in (restart, owner_gone, stopped):
            with self.subTest(end=end.__name__):
                # A session at its login prompt: its shell, Wine's, starts
                # only once logged in.
                c = self.controller(["comm\\TELNETD\tUseAuthentication\t" + dword(1)])
                c.start()
                ports = c.ports()
                session = socket.create_connection(("127.0.0.1", ports["telnet"]), timeout=10)
                self.assertTrue(wait_for(lambda: session.recv(4096).endswith(b"login: ")))
                end(c)
                self.assertEqual(session.recv(4096), b"", "the session goes on")
                # A client that saw its session end takes the port for the
                # next boot's: it must not find this one's still listening.
                self.assertFalse(listens(ports["telnet"]), "the session ended before its port closed")
                session.close()
                c.server.wait(timeout=10)
                self.assertEqual(c.server.returncode, 0)
                for port in ports.values():
                    self.assertFalse(listens(port))
                # Whoever waits for the next boot's servers does not find these.
                self.assertFalse(os.path.exists(os.path.join(c.run, "network")))

    def test_the_servers_run_while_any_holder_runs(self):
        """A command's shell that joined the controller holds it as its
        owner does: the servers outlive the owner while it runs."""
        c = self.controller([])
        holder = subprocess.Popen(["sleep", "600"])
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        os.makedirs(os.path.join(c.run, "holders"))
        open(os.path.join(c.run, "holders", str(holder.pid)), "w").close()
        c.start()
        ports = c.ports()
        c.owner.kill()
        c.owner.wait()
        # Two of the servers' looks at the holders, at least (one a second).
        time.sleep(2.5)
        self.assertIsNone(c.server.poll(), "the servers ended with the owner while a holder ran")
        self.assertTrue(listens(ports["ftp"]))
        holder.kill()
        holder.wait()
        c.server.wait(timeout=10)
        self.assertFalse(listens(ports["ftp"]))


class WebServerTest(unittest.TestCase):
    """GET and HEAD of the virtual root's files, as the controller's web
    server answers them: names and start pages in any case, a type from the
    name, nothing outside the root, and no other method."""

    def setUp(self):
        self.c = Controller(["Comm\\HTTPD\\VROOTS\\/\tDefault\t" + sz("\\Web")])
        self.addCleanup(self.c.close)
        drive = os.path.join(self.c.home, "prefix", "drive_c")
        web = os.path.join(drive, "Web")
        files = {"Default.HTM": b"<p>start</p>", "status.htm": b"<p>ok</p>", "Sub/INDEX.htm": b"<p>sub</p>",
                 "Sub/page.htm": b"<p>page</p>", "logs/cormadil.log": b"code=0\r\n", "line.INI": b"[a]\r\n",
                 "t.csv": b"a;b\r\n", "logo.png": b"\x89PNG", "line3.bak": b"\0\1", "old.log.gz": b"\x1f\x8b",
                 "Linie-\u00fc.txt": b"umlaut"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(web, name)), exist_ok=True)
            with open(os.path.join(web, name), "wb") as f:
                f.write(data)
        with open(os.path.join(drive, "secret.txt"), "wb") as f:
            f.write(b"outside the root")
        os.symlink("/etc", os.path.join(web, "escape"))
        self.c.start()
        self.base = "http://127.0.0.1:%d" % self.c.ports()["http"]

    def curl(self, method, path):
        """Status, headers (lower-case names) and body of one request."""
        head = ["-I"] if method == "HEAD" else ["-X", method]
        run = subprocess.run(["curl", "-sS", "--path-as-is", "--max-time", "30", *head, "-D", "-",
                              self.base + path], capture_output=True, timeout=60)
        text, _, body = run.stdout.partition(b"\r\n\r\n")
        lines = text.decode("latin-1").split("\r\n")
        headers = dict((k.strip().lower(), v.strip()) for k, _, v in (line.partition(":") for line in lines[1:]))
        return int(lines[0].split()[1]), headers, body

    def test_requests_as_the_controller_answers_them(self):
        cases = [
            # method, path, status, content type, body
            ("GET", "/", 200, "text/html", b"<p>start</p>"),
            ("GET", "/STATUS.htm", 200, "text/html", b"<p>ok</p>"),
            ("GET", "/sub/", 200, "text/html", b"<p>sub</p>"),
            ("GET", "/Sub\\page.htm", 200, "text/html", b"<p>page</p>"),
            ("GET", "/sub%5cPAGE.HTM", 200, "text/html", b"<p>page</p>"),
            ("GET", "/logs/cormadil.log", 200, "text/plain", b"code=0\r\n"),
            ("GET", "/line.ini", 200, "text/plain", None),
            ("GET", "/t.csv", 200, "text/plain", None),
            ("GET", "/logo.png", 200, "image/png", None),
            ("GET", "/line3.bak", 200, "application/octet-stream", None),
            ("GET", "/old.log.gz", 200, "application/octet-stream", b"\x1f\x8b"),
            ("GET", "/Linie-%C3%BC.txt", 200, "text/plain", b"umlaut"),
            ("HEAD", "/status.htm", 200, "text/html", None),
            ("GET", "/%00", 400, None, None),
            ("GET", "/status%00.htm", 400, None, None),
            ("GET", "/%FF.htm", 404, None, None),
            ("GET", "/missing.htm", 404, None, None),
            ("GET", "/../secret.txt", 404, None, None),
            ("GET", "/..%2fsecret.txt", 404, None, None),
            ("GET", "/..\\secret.txt", 404, None, None),
            ("GET", "/escape/passwd", 404, None, None),
            ("GET", "/logs/", 403, None, None),
            ("OPTIONS", "/", 405, None, None),
            ("PUT", "/missing.htm", 405, None, None),
            ("POST", "/status.htm", 405, None, None),
            ("DELETE", "/status.htm", 405, None, None),
        ]
        for method, path, status, kind, body in cases:
            with self.subTest(method=method, path=path):
                got, headers, content = self.curl(method, path)
                self.assertEqual(got, status)
                if kind is not None:
                    self.assertEqual(headers.get("content-type", "").split(";")[0], kind)
                    self.assertNotIn("content-encoding", headers)
                if body is not None:
                    self.assertEqual(content, body)
                if status == 405:
                    self.assertEqual({m.strip() for m in headers.get("allow", "").split(",")}, {"GET", "HEAD"})

    def test_wget_fetches_by_the_name_in_any_case(self):
        with tempfile.TemporaryDirectory() as local:
            subprocess.run(["wget", "-q", "-P", local, self.base + "/LOGS/Cormadil.LOG"], check=True, timeout=60)
            with open(os.path.join(local, "Cormadil.LOG"), "rb") as f:
                self.assertEqual(f.read(), b"code=0\r\n")


if __name__ == "__main__":
    unittest.main()
