# A Telnet client for the controller's command shell: Twisted's Telnet
# protocol (Debian's python3-twisted, which the provisioning PC has for
# Ansible's sake anyway) over a plain blocking socket, so that a module that
# runs once per host needs no reactor. Python's telnetlib is gone from 3.13.
#
# The protocol does the option negotiation (it refuses every option, which
# leaves both sides in the NVT default: the controller's shell echoes
# nothing it is not asked to) and the escaping of IAC both ways; this
# client only feeds it what the socket received and keeps the text it
# gives back.

from __future__ import annotations

import re
import select
import socket
import time

from twisted.conch import telnet

LOGIN = re.compile(rb'login: $')
PASSWORD = re.compile(rb'password: $')
# The controller's shell shows its current folder, then "> ".
PROMPT = re.compile(rb'(?:^|\n)\\[^\r\n]*> $')
RECEIVE_BYTES = 65536


class Closed(Exception):
    """The controller ended the session."""


class _Text(telnet.TelnetProtocol):
    """What the session shows, as the Telnet transport delivers it."""

    def __init__(self):
        self.received = bytearray()

    def dataReceived(self, data):
        self.received += data


class _Socket:
    """The least of a Twisted transport the Telnet transport writes through."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)

    def writeSequence(self, seq):
        self.write(b''.join(seq))

    def loseConnection(self):
        self.sock.close()

    def getPeer(self):
        return self.sock.getpeername()

    def getHost(self):
        return self.sock.getsockname()


class Session:
    def __init__(self, host, port, timeout):
        self.timeout = timeout
        self.sock = socket.create_connection((host, port), timeout=timeout)
        # A controller that restarts may drop the connection without closing
        # it: keep-alive probes find that out within seconds once it answers.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
        for option, value in (('TCP_KEEPIDLE', 5), ('TCP_KEEPINTVL', 2), ('TCP_KEEPCNT', 3)):
            if hasattr(socket, option):
                self.sock.setsockopt(socket.IPPROTO_TCP, getattr(socket, option), value)
        self.text = _Text()
        self.transport = telnet.TelnetTransport(lambda: self.text)
        self.transport.makeConnection(_Socket(self.sock))
        self.closed = False

    @property
    def received(self):
        return bytes(self.text.received)

    def _feed(self, data):
        try:
            self.transport.dataReceived(data)
        except ValueError:
            # A command byte Twisted does not know: not worth the session.
            self.transport.state = 'data'

    def poll(self):
        """Takes what has arrived, without waiting; Closed once the
        controller has ended the session."""
        if self.closed:
            raise Closed()
        self.sock.setblocking(False)
        try:
            while True:
                try:
                    self._receive()
                except (BlockingIOError, InterruptedError):
                    return
        finally:
            if not self.closed:
                self.sock.settimeout(self.timeout)

    def wait(self, seconds):
        """Waits until the session shows something more, or for `seconds`."""
        if not self.closed:
            select.select([self.sock], [], [], seconds)

    def expect(self, patterns, seconds):
        """The index of the first pattern that matches the end of what the
        session showed since the last call, waiting up to `seconds`; None
        when none did in time."""
        deadline = time.monotonic() + seconds
        start = len(self.text.received)
        while True:
            shown = bytes(self.text.received[start:])
            for index, pattern in enumerate(patterns):
                if pattern.search(shown):
                    return index
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(min(left, 0.5))
            try:
                self._receive()
            except socket.timeout:
                continue

    def _receive(self):
        """Reads what has arrived into the session. Nothing there yet is the
        socket's own exception (BlockingIOError, socket.timeout); Closed
        once the controller has ended the session."""
        try:
            data = self.sock.recv(RECEIVE_BYTES)
        except (BlockingIOError, InterruptedError, socket.timeout):
            raise
        except OSError as e:
            self.closed = True
            raise Closed() from e
        if not data:
            self.closed = True
            raise Closed()
        self._feed(data)

    def send_line(self, text):
        """A line in UTF-8, ended as a Telnet line ends (CR LF)."""
        # Not for ever on a controller that stopped reading.
        self.sock.settimeout(self.timeout)
        self.transport.write(text.encode('utf-8') + b'\n')

    def close(self):
        self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass
