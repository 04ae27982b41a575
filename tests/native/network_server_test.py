"""The simulated controller's servers as a process, without Wine: the ports
they take and list, the servers the registry switches off, and the three
ways they end (a restart, the controller's shell gone, a stop)."""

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


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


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
        env = dict(os.environ)
        env.pop("KV7700_PORT_BASE", None)
        if port_base is not None:
            env["KV7700_PORT_BASE"] = str(port_base)
        self.server = subprocess.Popen([sys.executable, SERVER, ROOT, self.home, self.home, self.home], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_for(lambda: os.path.exists(os.path.join(self.run, "network")) or self.server.poll() is not None):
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
                c = self.controller([])
                c.start()
                ports = c.ports()
                # A Telnet session without a login: the prompt, then the end.
                session = socket.create_connection(("127.0.0.1", ports["telnet"]), timeout=10)
                self.assertTrue(wait_for(lambda: session.recv(4096).endswith(b"\\> ")))
                end(c)
                self.assertEqual(session.recv(4096), b"", "the session goes on")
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
        # Ten of the servers' looks at the holders, at least.
        time.sleep(1)
        self.assertIsNone(c.server.poll(), "the servers ended with the owner while a holder ran")
        self.assertTrue(listens(ports["ftp"]))
        holder.kill()
        holder.wait()
        c.server.wait(timeout=10)
        self.assertFalse(listens(ports["ftp"]))


if __name__ == "__main__":
    unittest.main()
