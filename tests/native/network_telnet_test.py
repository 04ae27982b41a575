"""The simulated controller's Telnet sessions, driven in memory: a client
that types far ahead of a running command is not read into the server's
memory without end."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "network"))

from twisted.internet.testing import StringTransport  # noqa: E402

import telnetd  # noqa: E402
from settings import Settings  # noqa: E402


class Factory(telnetd.TelnetFactory):
    """Runs nothing: a command stays running until the test ends it."""

    def __init__(self):
        super().__init__(Settings(), controller=None)
        self.ran = []

    def run(self, command):
        self.ran.append(command.line)


def connected():
    """A factory, the session a client opened, and its connection."""
    factory = Factory()
    transport = StringTransport()
    protocol = factory.buildProtocol(None)
    protocol.makeConnection(transport)
    return factory, protocol.protocol, transport


class TypedAheadTest(unittest.TestCase):
    def test_lines_typed_ahead_of_a_command(self):
        factory, session, transport = connected()

        # One command runs; many more lines arrive meanwhile.
        ahead = 10 * telnetd.MAX_PENDING
        session.dataReceived(b"first\r\n" + b"".join(b"line %d\r\n" % i for i in range(ahead)))
        self.assertEqual(factory.ran, [b"first"])
        self.assertEqual(transport.producerState, "paused")
        # Every line of what did arrive is kept, none dropped.
        self.assertEqual(len(session.pending), ahead)

        # The lines run in turn as commands end; reading resumes once few wait.
        while session.command is not None and transport.producerState == "paused":
            session.commandEnded(session.command)
        self.assertEqual(len(session.pending), telnetd.MAX_PENDING - 1)
        self.assertEqual(factory.ran[1:], [b"line %d" % i for i in range(ahead - telnetd.MAX_PENDING + 1)])
        self.assertEqual(transport.producerState, "producing")

    def test_a_client_that_waits_is_read_on(self):
        factory, session, transport = connected()
        for i in range(3 * telnetd.MAX_PENDING):
            session.dataReceived(b"command %d\r\n" % i)
            session.commandEnded(session.command)
        self.assertEqual(len(factory.ran), 3 * telnetd.MAX_PENDING)
        self.assertEqual(transport.producerState, "producing")


if __name__ == "__main__":
    unittest.main()
