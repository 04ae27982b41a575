"""The simulated controller's Telnet sessions, driven in memory with the
bytes clients send: how lines end and are edited, what reaches the shell,
the login limit however the bytes arrive, echo as negotiated, and a client
typing far ahead of a running command. The shell is a stand-in that records
what it is given; the real one is driven end to end by tests/e2e."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "network"))

from twisted.conch import telnet  # noqa: E402
from twisted.internet import task  # noqa: E402
from twisted.internet.testing import StringTransport  # noqa: E402

import telnetd  # noqa: E402
from settings import Settings  # noqa: E402

PASSWORD = "Pässwort"


class StandInShell:
    """Takes each command line; a command runs until the test ends it."""

    def __init__(self, session):
        self.session = session
        self.typed = []
        self.ended = False
        # Output of the command's programs still in the pipe when they end.
        self.unread = b""

    def type(self, text):
        self.typed.append(text.rstrip(b"\r\n"))

    def finish(self, folder=b"C:\\"):
        self.session.prompted(folder)

    def programs_running(self):
        return False

    def drain(self):
        data, self.unread = self.unread, b""
        if data:
            self.session.show(data.replace(b"\r\n", b"\n"))

    def waits_for_input(self):
        return False

    def interrupt(self):
        self.typed.append("interrupted")

    def end(self):
        self.ended = True


class Factory(telnetd.TelnetFactory):
    shell_class = StandInShell

    def __init__(self, auth):
        settings = Settings()
        settings.telnet_auth = auth
        settings.password = PASSWORD
        super().__init__(settings, controller=None)
        self.clock = task.Clock()
        self.shells = []

    def start(self, shell):
        self.shells.append(shell)
        shell.finish()


def connected(auth=False):
    factory = Factory(auth)
    transport = StringTransport()
    protocol = factory.buildProtocol(None)
    protocol.makeConnection(transport)
    return factory, protocol, transport


def run_commands(protocol, factory):
    """Ends each command as it arrives, as a shell that answers at once."""
    shell = factory.shells[0] if factory.shells else None
    seen = 0
    while shell and len(shell.typed) > seen:
        seen = len(shell.typed)
        shell.finish()


class LinesTest(unittest.TestCase):
    def test_what_reaches_the_shell(self):
        # (what the client sends, in packets; the command lines the shell gets)
        cases = [
            ("CR LF, CR NUL and a bare CR end a line",
             [b"echo one\r\0echo two\r\n", b"echo three\r"], [b"echo one", b"echo two", b"echo three"]),
            ("the LF after a bare CR that ended a line is no line of its own",
             [b"echo three\r", b"\necho four\r\n"], [b"echo three", b"echo four"]),
            ("Backspace and Delete edit the line, a character at a time",
             [b"ecxo\x7f\x7fho h\xc3\xa9\x08i\r\n"], [b"echo hi"]),
            ("a name beyond ASCII reaches the shell in its code page",
             ["dir Linie-ü.bak\r\n".encode()], ["dir Linie-ü.bak".encode("cp437")]),
            ("a character the shell cannot read is refused, not mangled",
             ["echo €\r\n".encode(), b"echo ok\r\n"], [b"echo ok"]),
            ("the prompt's own commands are refused", [b"prompt $g\r\necho off\r\nver\r\n"], [b"ver"]),
            ("nothing after exit runs", [b"echo a\r\nexit\r\necho after\r\n", b"echo later\r\n"], [b"echo a"]),
            ("a line too long is refused, the next runs",
             [b"echo " + b"x" * (2 * telnetd.MAX_LINE) + b"\r\n", b"echo short\r\n"], [b"echo short"]),
        ]
        for name, packets, expected in cases:
            with self.subTest(name):
                factory, protocol, transport = connected()
                for packet in packets:
                    protocol.dataReceived(packet)
                    run_commands(protocol, factory)
                self.assertEqual(factory.shells[0].typed, expected)

    def test_prompt_shows_the_folder(self):
        factory, protocol, transport = connected()
        self.assertTrue(transport.value().endswith(b"\\> "))
        protocol.dataReceived(b"cd \\CompactFlash\r\n")
        factory.shells[0].finish(b"C:\\CompactFlash")
        self.assertTrue(transport.value().endswith(b"\\CompactFlash> "), transport.value())


class LoginTest(unittest.TestCase):
    def test_login_limit_however_the_bytes_arrive(self):
        guesses = [b"op\r\nwrong%d\r\n" % i for i in range(3)] + [b"op\r\n" + PASSWORD.encode() + b"\r\n",
                                                                   b"echo in\r\n"]
        for name, packets in [("all in one send", [b"".join(guesses)]), ("a line per send", guesses)]:
            with self.subTest(name):
                factory, protocol, transport = connected(auth=True)
                for packet in packets:
                    if transport.disconnecting:
                        break
                    protocol.dataReceived(packet)
                    # Each failure pauses reading; nothing is taken meanwhile.
                    self.assertEqual(transport.producerState, "paused")
                    factory.clock.advance(telnetd.FAILED_LOGIN_PAUSE)
                for _ in range(telnetd.MAX_TRIES):
                    factory.clock.advance(telnetd.FAILED_LOGIN_PAUSE)
                self.assertTrue(transport.disconnecting)
                self.assertEqual(factory.shells, [])
                self.assertEqual(transport.value().count(b"Login incorrect"), telnetd.MAX_TRIES)

    def test_password_in_utf8_and_never_echoed(self):
        factory, protocol, transport = connected(auth=True)
        # The client asks the server to echo, as PuTTY and Windows telnet do.
        protocol.dataReceived(telnet.IAC + telnet.DO + telnet.ECHO)
        protocol.dataReceived(b"op\r\n")
        self.assertIn(b"op\r\npassword: ", transport.value())
        transport.clear()
        protocol.dataReceived(PASSWORD.encode() + b"\r\n")
        self.assertNotIn(PASSWORD.encode(), transport.value())
        self.assertEqual(len(factory.shells), 1)
        protocol.dataReceived(b"ver\r\n")
        self.assertIn(b"ver\r\n", transport.value())


class TypedAheadTest(unittest.TestCase):
    def test_lines_typed_ahead_of_a_command(self):
        factory, protocol, transport = connected()
        shell = factory.shells[0]
        # One command runs; many more lines arrive meanwhile.
        ahead = 10 * telnetd.MAX_PENDING
        protocol.dataReceived(b"first\r\n" + b"".join(b"line %d\r\n" % i for i in range(ahead)))
        self.assertEqual(shell.typed, [b"first"])
        self.assertEqual(transport.producerState, "paused")
        # The lines run in turn as commands end; reading resumes once few wait.
        while transport.producerState == "paused":
            shell.finish()
        self.assertEqual(shell.typed[1:], [b"line %d" % i for i in range(ahead - telnetd.MAX_PENDING + 1)])

    def test_interrupt_drops_what_was_typed_ahead(self):
        factory, protocol, transport = connected()
        shell = factory.shells[0]
        protocol.dataReceived(b"ping -n 12 127.0.0.1\r\necho ahead\r\n" + telnet.IAC + telnet.IP)
        shell.finish()
        self.assertEqual(shell.typed, [b"ping -n 12 127.0.0.1", "interrupted"])
        protocol.dataReceived(b"\x03")
        self.assertTrue(transport.value().endswith(b"^C\r\n\\> "))


class OutputTest(unittest.TestCase):
    def test_a_programs_last_line_comes_before_the_prompt(self):
        """The shell prints its prompt as soon as it has started a windowed
        program (cormadil.exe /restore), and the program's line comes after
        the prompt's mark: in the same read, or still in the pipe when the
        program's end is seen. A client takes the prompt for the command's
        end, so the line must reach it first."""
        line = b"time=2026-12-14T13:55:01+00:00 verb=restore code=0\r\n"
        mark = b"\x1b]kv7700;C:\\\x1b\\"
        for name, output, unread in (("in the read that brought the mark", mark + line, b""),
                                     ("still in the pipe", mark, line)):
            with self.subTest(name):
                factory, protocol, transport = connected()
                stand_in = factory.shells[0]
                shell = telnetd.Shell(stand_in.session)
                shell.started = True
                protocol.dataReceived(b"cormadil.exe /restore \\CompactFlash\\line3.bak\r\n")
                transport.clear()
                stand_in.unread = unread
                shell.outReceived(output)
                self.assertEqual(transport.value(), b"time=2026-12-14T13:55:01+00:00 verb=restore code=0\r\n\\> ")


class RestartTest(unittest.TestCase):
    def test_a_restart_waits_for_a_sessions_controller_program(self):
        """The controller's program that asks for a restart counts it, then
        ends the controller's other programs, then itself: cut short by the
        end of its session, it left the program at the screen running on in
        a boot that was over. The servers wait while a session runs it."""
        for program, waits in ((r"C:\CompactFlash\cormadil.exe", True), ("CORMADIL.EXE", True),
                               (r"C:\windows\system32\PING.EXE", False), ("cormadil.exe.bak", False)):
            with self.subTest(program=program):
                # A session's process group, with a process under that name.
                process = subprocess.Popen(["bash", "-c", 'exec -a "$0" sleep 60', program], start_new_session=True)
                self.addCleanup(lambda p=process: (p.kill(), p.wait()))
                cmdline = "/proc/%d/cmdline" % process.pid
                deadline = time.monotonic() + 10
                while not open(cmdline, "rb").read().startswith(program.encode()) and time.monotonic() < deadline:
                    time.sleep(0.01)
                factory = telnetd.TelnetFactory(Settings(), controller=None)
                shell = telnetd.Shell(session=None)
                shell.group = process.pid
                factory.shells.add(shell)
                self.assertEqual(factory.ending_the_controller_programs(), waits)
                process.kill()
                process.wait()
                self.assertFalse(factory.ending_the_controller_programs())


class ProgramsTest(unittest.TestCase):
    def test_a_command_runs_while_any_program_of_its_session_does(self):
        """A look at a running command asks the programs it found last before
        it reads every process: one that ended must not hide the next one the
        command started, nor keep the command running once all have ended."""
        # The session's group: a leader (the shell's own) that starts a
        # program for each line and says its pid.
        leader = subprocess.Popen(["bash", "-c", 'while read -r _; do sleep 60 & echo $!; done'],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: (leader.kill(), leader.wait()))

        def start():
            leader.stdin.write(b"\n")
            leader.stdin.flush()
            pid = int(leader.stdout.readline())
            self.addCleanup(lambda: subprocess.run(["kill", "-9", str(pid)], stderr=subprocess.DEVNULL))
            return pid

        def end(pid):
            os.kill(pid, 9)
            deadline = time.monotonic() + 10
            while telnetd.in_session(pid, leader.pid) and time.monotonic() < deadline:
                time.sleep(0.01)

        shell = telnetd.Shell(session=None)
        shell.group, shell.own, shell.programs = leader.pid, {leader.pid}, []
        self.assertFalse(shell.programs_running())
        first = start()
        self.assertTrue(shell.programs_running())
        second = start()
        end(first)
        self.assertTrue(shell.programs_running())
        end(second)
        self.assertFalse(shell.programs_running())


class EndTest(unittest.TestCase):
    def test_a_session_that_ends_at_once_leaves_no_shell(self):
        """A client that connects and leaves at once (a port probe) ends the
        session while the shell's leader has not yet made its own process
        group: ended then, it must not go on to start a shell that nobody
        ends (and that its servers would wait for)."""
        # A leader that makes its group, and starts its shell, only once told.
        leader = subprocess.Popen(["bash", "-c", "read -r _; exec setsid bash -c 'sleep 60 & echo $!; wait'"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: (leader.kill(), leader.wait()))

        class Transport:
            pid = leader.pid

            def signalProcess(self, name):
                os.kill(self.pid, getattr(signal, "SIG" + name))

        shell = telnetd.Shell(session=None)
        shell.transport, shell.group = Transport(), leader.pid
        shell.end()
        try:
            leader.communicate(b"\n", timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the shell's leader went on after its session ended")
        self.assertEqual(leader.returncode, -signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
