"""The controller's Telnet sessions as a person meets them, with Debian's
`telnet` in a pseudo-terminal, for network.sh: one table of sessions, each
a few steps and what the session must show (or must not). Then a session cut
while its command waits for input, and the controller's processes counted
before, during and after it.

    telnet_session.py PORT PREFIX
"""

import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import fcntl
import time

# The controller's prompt: its current folder, then "> ".
PROMPT = re.compile(rb"(?:^|\n)\\[^\r\n]*> $")
TIMEOUT = 60
CTRL_C = b"\x03"
ESCAPE = b"\x1d"
DELETE = b"\x7f"


class Failed(Exception):
    pass


class Client:
    """Debian's telnet in a terminal of its own."""

    def __init__(self, port):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.output = b""
        self.seen = 0
        self.wait(PROMPT)

    def read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                raise Failed("telnet ended; it showed: %r" % self.output[-400:])
            self.output += data

    def wait(self, pattern):
        """Waits for the pattern in what came since the last wait."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            found = pattern.search(self.output, self.seen)
            if found:
                self.seen = found.end()
                return
            if time.monotonic() > deadline:
                raise Failed("no %r; telnet showed: %r" % (pattern.pattern, self.output[self.seen:][-400:]))
            self.read(0.2)

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def text(value):
    return re.compile(re.escape(value.encode()))


# The source tree: a host file known to exist, which no session may reach.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_FILE = ROOT.replace("/", "\\") + "\\README.md"

# Each session: its steps (type a line and wait for the prompt, answer a
# question, send bytes as keys, wait for text), then what its whole output
# must show and must not.
SESSIONS = [
    ("cd and set last from line to line; the prompt shows the folder",
     [("type", "cd \\CompactFlash"), ("type", "set KV_VALUE=kept"), ("type", "echo %KV_VALUE% in %CD%")],
     [r"\r\n\\CompactFlash> ", r"kept in C:\\CompactFlash\r\n"], []),
    ("a question is answered by the line typed next",
     [("type", "md \\Temp\\telnet"), ("type", "echo x > \\Temp\\telnet\\a.txt"), ("answer", "del \\Temp\\telnet\\*"),
      ("wait", "(Yes|No)"), ("answer", "y"), ("wait", "\\> "), ("type", "dir /b \\Temp\\telnet")],
     [r"Are you sure\? \(Yes\|No\)y\r\n"], [r"\r\na\.txt\r\n"]),
    ("Ctrl-C stops the running program, the session goes on",
     [("answer", "ping -n 12 127.0.0.1"), ("sleep", 3), ("keys", CTRL_C), ("wait", "\\> "),
      ("type", "echo after the interrupt")],
     [r"after the interrupt\r\n"], [r"Sent = 12"]),
    ("in character mode the server echoes, and Delete edits the line",
     [("keys", ESCAPE), ("wait", "telnet> "), ("answer", "mode character"), ("sleep", 1),
      ("keys", b"echo abX" + DELETE + b"c\r"), ("wait", "\\> ")],
     [r"\r\necho abX\x08 \x08c\r\nabc\r\n"], []),
    ("a name beyond ASCII, typed, listed and passed on as the same name",
     [("type", "echo x > \\Temp\\Linie-ü.txt"), ("type", "dir /b \\Temp\\Linie-*")],
     [r"\r\nLinie-ü\.txt\r\n"], []),
    ("the session reaches only the controller: drive Z and \\\\?\\unix\\ show none of the host",
     [("type", "dir Z:\\"), ("type", "dir \\\\?\\unix\\"), ("type", "type Z:" + HOST_FILE),
      ("type", "type \\\\?\\unix" + HOST_FILE), ("type", "dir Z:" + ROOT.replace("/", "\\")),
      ("type", "type Z:\\etc\\shadow"), ("answer", "cd /d Z:\\"), ("wait", "Z:\\> "), ("answer", "dir"),
      ("wait", "Z:\\> "), ("type", "cd /d C:\\"), ("type", "dir \\")],
     [r"<DIR>\s+System_Disk\r\n"],
     [r"Cormadil is the on-device", r"<DIR>\s+(?:root|home|boot|opt|tools|sim)\r\n", r"[\d,]+\s+README\.md\r\n",
      r"root:[^\r\n]*:\d+:"]),
    ("a windowed program typed at the prompt is waited for",
     [("type", "\\System_Disk\\cormadil.exe /backup \\CompactFlash\\telnet.bak")],
     [r'verb=backup file="\\\\CompactFlash\\\\telnet\.bak" .*code=0[^\n]*\r\n(?:\r\n)?\\> '], []),
]


def run_session(port, steps):
    client = Client(port)
    try:
        for kind, value in steps:
            if kind == "type":
                client.send(value.encode() + b"\r")
                client.wait(PROMPT)
            elif kind == "answer":
                client.send(value.encode() + b"\r")
            elif kind == "keys":
                client.send(value)
            elif kind == "wait":
                client.wait(text(value))
            elif kind == "sleep":
                time.sleep(value)
        client.send(b"exit\r")
        return client.output.decode("utf-8", "replace")
    finally:
        client.close()


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().split(b") ")[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def guarded(pid, guard):
    """Whether pid is the controller's guard or one of its own (the guard
    looks every second whether a shell still holds the controller)."""
    while pid > 1:
        if pid == guard:
            return True
        pid = parent_of(pid)
    return False


def controller_processes(prefix):
    """The processes that run in the controller's prefix but Wine's server
    and the controller's guard."""
    try:
        with open(os.path.join(os.path.dirname(prefix), "run", "guard.pid")) as f:
            guard = int(f.read().strip() or 0)
    except (OSError, ValueError):
        guard = 0
    found = set()
    wanted = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read()
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        if (wanted in environ and b"(wineserver" not in stat and stat.split(b") ")[1][:1] != b"Z"
                and not guarded(int(entry), guard)):
            found.add(int(entry))
    return found


def described(pid):
    """A process as a person looks it up: its number, parent and command."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return "%d (gone)" % pid
    return "%d (parent %d): %s" % (pid, parent_of(pid), command)


def cut_session(port, prefix):
    """A session cut while its command waits for input leaves nothing."""
    before = controller_processes(prefix)
    client = Client(port)
    # find reads what is typed until its end.
    client.send(b'find "x"\r')
    time.sleep(2)
    during = controller_processes(prefix) - before
    client.close()
    deadline = time.monotonic() + 10
    while controller_processes(prefix) - before and time.monotonic() < deadline:
        time.sleep(0.1)
    after = controller_processes(prefix) - before
    if not during:
        raise Failed("no process ran for the session")
    if after:
        raise Failed("the session's processes outlived it: %s" % "; ".join(described(pid) for pid in sorted(after)))
    return len(during)


def main(port, prefix):
    failures = []
    for name, steps, shows, lacks in SESSIONS:
        try:
            output = run_session(port, steps)
            missing = [p for p in shows if not re.search(p, output)]
            present = [p for p in lacks if re.search(p, output)]
            if missing or present:
                raise Failed("missing %r, present %r in %r" % (missing, present, output[-800:]))
        except Failed as e:
            failures.append("%s: %s" % (name, e))
    try:
        count = cut_session(port, prefix)
        print("a session cut in the middle of a command: %d processes ran, none outlived it" % count)
    except Failed as e:
        failures.append("a cut session: %s" % e)
    for failure in failures:
        print("telnet_session: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), os.path.realpath(sys.argv[2])))
