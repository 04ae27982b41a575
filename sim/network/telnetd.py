"""The controller's Telnet server: a command prompt in the controller's
session, with twisted.conch's Telnet protocol."""

import itertools
import logging
import os

from twisted.conch import telnet
from twisted.internet import protocol, reactor

LOGIN_PROMPT = b"login: "
PASSWORD_PROMPT = b"password: "
COMMAND_PROMPT = b"\\> "
MAX_LINE = 4096
MAX_TRIES = 3
# Lines typed ahead while a command runs wait their turn; past this many the
# client is not read until the command ends, so what it sends stays in the
# connection's own buffers rather than in the server's memory.
MAX_PENDING = 64

# Each line runs as the start script runs a command of the controller
# (kv7700_command): in its prefix and session, with its display, drive C
# current; a restart it causes boots the controller. The line is a batch file
# of its own: so quotes reach cmd.exe as typed, and cmd.exe waits for a
# windowed program (cormadil.exe) as it does in a batch, where at its prompt
# it would not.
RUNNER = r"""
source "$1/tools/wine-env" && source "$1/tools/kv7700" || exit 1
kv7700_attach "$2" "$3" "$4"
export WINEPATH='C:\System_Disk'
kv7700_command cmd.exe /c "$5"
"""


def lines(data):
    """Text for the Telnet transport, which sends each "\n" as "\r\n"."""
    return data.replace(b"\r\n", b"\n")


def windows_path(path):
    """Wine shows the Linux root as drive Z."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class Command(protocol.ProcessProtocol):
    def __init__(self, session, line):
        self.session = session
        self.line = line

    def connectionMade(self):
        self.transport.closeStdin()

    def outReceived(self, data):
        self.session.show(lines(data))

    errReceived = outReceived

    def processExited(self, reason):
        # The restart's boot may leave Wine's services holding the output
        # open: the command is over when its process is.
        self.session.commandEnded(self)


class Session(telnet.TelnetProtocol):
    def __init__(self, server):
        self.server = server
        self.buffer = b""
        self.overlong = False
        self.pending = []
        self.command = None
        self.tries = 0
        self.closed = False
        self.paused = False

    # --- connection

    def connectionMade(self):
        self.server.sessions.add(self)
        if self.server.settings.telnet_auth:
            self.state = "login"
            self.send(LOGIN_PROMPT)
        else:
            self.state = "command"
            self.send(b"Welcome to the KV7700 Telnet service.\n" + COMMAND_PROMPT)

    def connectionLost(self, reason):
        self.closed = True
        self.server.sessions.discard(self)
        # A command keeps running: stopping a restore half-way would do
        # the controller more harm than finishing it unseen.

    # The server "echoes" while the password is typed, so the client does
    # not show it; it echoes nothing, and gives the echo back afterwards.
    def enableLocal(self, option):
        return option == telnet.ECHO

    def disableLocal(self, option):
        pass

    def send(self, data):
        if not self.closed:
            self.transport.write(data)

    def show(self, data):
        self.send(data)

    # --- lines

    def dataReceived(self, data):
        self.buffer += data
        while True:
            end = self.buffer.find(b"\n")
            if end < 0:
                if len(self.buffer) > MAX_LINE:
                    # The rest of the line is dropped as it arrives.
                    self.overlong = True
                    self.buffer = b""
                return
            line, self.buffer = self.buffer[:end], self.buffer[end + 1 :]
            if self.overlong or len(line) > MAX_LINE + 1:
                self.overlong = False
                self.pending.append(None)
            else:
                self.pending.append(line.rstrip(b"\r\0").lstrip(b"\0"))
            self.next()
            if len(self.pending) >= MAX_PENDING and not self.paused:
                self.paused = True
                self.connection().pauseProducing()

    def next(self):
        while self.pending and self.command is None and not self.closed:
            line = self.pending.pop(0)
            if line is None:
                self.send(b"Line too long (more than %d characters): refused.\n" % MAX_LINE)
                self.prompt()
                continue
            getattr(self, "line_" + self.state)(line)
        if self.paused and len(self.pending) < MAX_PENDING and not self.closed:
            self.paused = False
            self.connection().resumeProducing()

    def connection(self):
        """The TCP connection under the Telnet protocol."""
        return self.transport.transport

    def prompt(self):
        self.send({"login": LOGIN_PROMPT, "password": PASSWORD_PROMPT, "command": COMMAND_PROMPT}[self.state])

    def line_login(self, line):
        # Any user name: there is one password for everyone.
        self.state = "password"
        # The client stops echoing what is typed while the server "echoes".
        self.transport.will(telnet.ECHO).addErrback(lambda _: None)
        self.send(PASSWORD_PROMPT)

    def line_password(self, line):
        self.transport.wont(telnet.ECHO).addErrback(lambda _: None)
        self.send(b"\n")
        password = self.server.settings.password
        if password is not None and line.decode("utf-8", "replace") == password:
            self.state = "command"
            self.send(b"Welcome to the KV7700 Telnet service.\n" + COMMAND_PROMPT)
            return
        self.tries += 1
        if self.tries >= MAX_TRIES:
            self.send(b"Login incorrect. Too many failures: goodbye.\n")
            self.transport.loseConnection()
            return
        self.send(b"Login incorrect.\n")
        self.state = "login"
        self.send(LOGIN_PROMPT)

    def line_command(self, line):
        text = line.strip()
        if not text:
            self.prompt()
            return
        if text.lower() == b"exit":
            self.transport.loseConnection()
            return
        self.command = Command(self, text)
        self.server.run(self.command)

    def commandEnded(self, command):
        if command is self.command:
            self.command = None
            self.prompt()
            self.next()


class TelnetFactory(protocol.ServerFactory):
    def __init__(self, settings, controller):
        self.settings = settings
        self.controller = controller
        self.sessions = set()
        self.commands = set()
        self.batches = itertools.count(1)

    def buildProtocol(self, addr):
        return telnet.TelnetTransport(Session, self)

    def run(self, command):
        c = self.controller
        os.makedirs(c.file("telnet"), exist_ok=True)
        batch = os.path.join(c.file("telnet"), "line-%d-%d.cmd" % (os.getpid(), next(self.batches)))
        with open(batch, "wb") as f:
            f.write(b"@echo off\r\n" + command.line + b"\r\n")
        self.commands.add(command)
        original = command.processExited

        def exited(reason):
            logging.info("telnet command ended (%s): %r", reason.value, command.line)
            self.commands.discard(command)
            try:
                os.remove(batch)
            except OSError:
                pass
            original(reason)

        command.processExited = exited
        logging.info("telnet command: %r", command.line)
        reactor.spawnProcess(
            command, "/bin/bash",
            ["bash", "-c", RUNNER, "kv7700-telnet", c.root, c.home, c.bin, c.hostbin, windows_path(batch)],
            env=dict(os.environ), path=c.root)

    def close_sessions(self):
        for session in list(self.sessions):
            session.transport.loseConnection()
