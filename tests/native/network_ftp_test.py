"""The simulated controller's FTP server on its own thread, against a
client that goes away half-way through an upload: the file it would have
replaced stays as it was."""

import ftplib
import io
import os
import socket
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "network"))

import ftpd  # noqa: E402
from settings import Settings  # noqa: E402


class CutUploadTest(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.drive = work.name
        os.mkdir(os.path.join(self.drive, "CompactFlash"))
        self.kept = os.path.join(self.drive, "CompactFlash", "line3.bak")
        with open(self.kept, "wb") as f:
            f.write(b"the backup as it was\n")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(5)
        listener.setblocking(False)
        self.server = ftpd.FtpServer(Settings(ftp_upload=True), self.drive, listener)
        self.server.start()
        self.addCleanup(self.stop)

    def stop(self):
        self.server.stop()
        self.server.thread.join(5)

    def test_a_reset_data_connection_keeps_the_file(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=10)
        client.login()
        client.voidcmd("TYPE I")
        data = client.transfercmd("STOR /CompactFlash/line3.bak")
        data.sendall(b"\0" * (1 << 20))
        # Reset, not closed: the client is gone, not done. Its control
        # connection stays, to hear what the server made of it.
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        data.close()
        with self.assertRaises(ftplib.error_temp) as reply:
            client.voidresp()
        self.assertTrue(str(reply.exception).startswith("426"), reply.exception)
        client.quit()

        with open(self.kept, "rb") as f:
            self.assertEqual(f.read(), b"the backup as it was\n")
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.kept))), ["line3.bak"])

    def test_a_whole_upload_replaces_the_file(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=10)
        client.login()
        client.storbinary("STOR /CompactFlash/line3.bak", io.BytesIO(b"\x5a" * (1 << 20)))
        client.quit()
        with open(self.kept, "rb") as f:
            self.assertEqual(f.read(), b"\x5a" * (1 << 20))


if __name__ == "__main__":
    unittest.main()
