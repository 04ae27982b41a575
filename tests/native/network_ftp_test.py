"""The simulated controller's FTP server on its own thread, driven by real
clients (curl, lftp, wget, Debian's ftp, Python's ftplib; raw bytes only
where no client sends them): an upload that does not end as a whole file
leaves the card as it was and is always answered, and the file-system rules
are the controller's Windows."""

import contextlib
import ftplib
import io
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "network"))

import ftpd  # noqa: E402
import logging  # noqa: E402

# The server logs each session and transfer; a test shows only what went wrong.
logging.basicConfig(level=logging.WARNING)
from settings import Settings  # noqa: E402

KEPT = b"the backup as it was\r\n"
REPLY_SECONDS = 10
CRLF_TEXT = b"[Line 3]\r\nspeed=1200\r\n\r\nend\r\n"


def reset(sock):
    """Closes with a reset, as a client that crashed or lost its line."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def final_reply(client):
    """The next reply that is not a preliminary 1xx, its code and text."""
    while True:
        line = client.getmultiline()
        if not line.startswith("1"):
            return line


def passive(client):
    host, port = ftplib.parse227(client.sendcmd("PASV"))
    return host, port


class ServerCase(unittest.TestCase):
    """A controller's drive C with a card holding a backup, and its FTP
    server on a loopback port."""

    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.drive = work.name
        self.card = os.path.join(self.drive, "CompactFlash")
        os.mkdir(self.card)
        self.kept = os.path.join(self.card, "line3.bak")
        with open(self.kept, "wb") as f:
            f.write(KEPT)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(5)
        listener.setblocking(False)
        self.server = ftpd.FtpServer(Settings(ftp_upload=True), self.drive, listener)
        self.server.start()
        self.port = self.server.port
        self.url = "ftp://127.0.0.1:%d" % self.port
        self.addCleanup(self.stop)

    def stop(self):
        self.server.stop()
        self.server.thread.join(5)

    def client(self, encoding="utf-8"):
        client = ftplib.FTP(encoding=encoding)
        client.connect("127.0.0.1", self.port, timeout=REPLY_SECONDS)
        client.login()
        self.addCleanup(client.close)
        return client

    @contextlib.contextmanager
    def server_busy(self):
        """Holds the server's loop, as a loaded machine does, so that what
        the client does meanwhile reaches the server all at once."""
        held, go = threading.Event(), threading.Event()

        def hold():
            held.set()
            go.wait(REPLY_SECONDS)

        self.server.call_soon(hold)
        self.assertTrue(held.wait(REPLY_SECONDS))
        try:
            yield
        finally:
            go.set()

    def sessions_ended(self):
        """Waits for the server to end every session (and so to settle
        every upload)."""
        deadline = time.monotonic() + REPLY_SECONDS
        while self.server.server.ip_map and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.server.server.ip_map, [])

    def card_names(self):
        return sorted(os.listdir(self.card))

    def card_file(self, name):
        with open(os.path.join(self.card, name), "rb") as f:
            return f.read()


class CutUploadTest(ServerCase):
    """Each way an upload of line3.bak can end before its whole file: the
    backup stays as it was, nothing else is left on the card, and a client
    still there is answered (never left waiting)."""

    def test_an_upload_that_does_not_end_whole(self):
        def data_reset(client):
            data = client.transfercmd("STOR /CompactFlash/line3.bak")
            data.sendall(b"\0" * (1 << 20))
            # The control connection stays, to hear what the server made of it.
            reset(data)
            return final_reply(client)

        def abort_then_data_closed(client):
            data = client.transfercmd("STOR /CompactFlash/line3.bak")
            data.sendall(b"\0" * (1 << 16))
            with self.server_busy():
                client.putcmd("ABOR")
                data.close()
            return final_reply(client)

        def client_killed(client):
            # A killed client's kernel closes both connections, the data
            # normally (its end looks like the file's end).
            data = client.transfercmd("STOR /CompactFlash/line3.bak")
            data.sendall(b"\0" * (1 << 16))
            with self.server_busy():
                data.close()
                client.close()
            return None

        def reset_while_stor_waits(client):
            # STOR is read before the data connection is accepted; the
            # connection is reset before the busy server accepts it.
            address = passive(client)
            client.putcmd("STOR /CompactFlash/line3.bak")
            self.assertTrue(client.getmultiline().startswith("150"))
            with self.server_busy():
                data = socket.create_connection(address)
                data.sendall(b"\0" * (1 << 16))
                reset(data)
            return final_reply(client)

        def reset_before_stor(client):
            address = passive(client)
            with self.server_busy():
                reset(socket.create_connection(address))
            client.voidcmd("NOOP")
            client.putcmd("STOR /CompactFlash/line3.bak")
            return final_reply(client)

        def never_connected(client):
            passive(client)
            client.putcmd("STOR /CompactFlash/line3.bak")
            self.assertTrue(client.getmultiline().startswith("150"))
            client.putcmd("QUIT")
            client.close()
            return None

        def killed_curl(client):
            big = os.path.join(self.drive, "..", os.path.basename(self.drive) + "-big.bin")
            with open(big, "wb") as f:
                f.write(b"\x5a" * (4 << 20))
            self.addCleanup(os.remove, big)
            curl = subprocess.Popen(["curl", "-sS", "--limit-rate", "1M", "-T", big,
                                     self.url + "/CompactFlash/line3.bak"], stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + REPLY_SECONDS
            while len(self.card_names()) < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)
            curl.send_signal(signal.SIGKILL)
            curl.wait()
            return None

        # The answer a client still there gets: which of ABOR and the data's
        # end the server reads first decides between 426 and 225.
        cases = [(data_reset, ("426",)), (abort_then_data_closed, ("426", "225")), (client_killed, None),
                 (reset_while_stor_waits, ("426",)), (reset_before_stor, ("425",)), (never_connected, None),
                 (killed_curl, None)]
        for cut, answer in cases:
            with self.subTest(cut=cut.__name__):
                client = self.client()
                client.voidcmd("TYPE I")
                reply = cut(client)
                if answer is not None:
                    self.assertTrue(reply.startswith(answer), reply)
                    client.voidcmd("NOOP")
                client.close()
                self.sessions_ended()
                self.assertEqual(self.card_file("line3.bak"), KEPT)
                self.assertEqual(self.card_names(), ["line3.bak"])

    def test_a_whole_upload_replaces_the_file_and_a_failed_one_leaves_nothing(self):
        client = self.client()
        client.storbinary("STOR /CompactFlash/line3.bak", io.BytesIO(b"\x5a" * (1 << 20)))
        self.assertEqual(self.card_file("line3.bak"), b"\x5a" * (1 << 20))
        # An append and a resumed upload build on a copy, put in place whole.
        client.storbinary("APPE /CompactFlash/line3.bak", io.BytesIO(b"tail"))
        self.assertEqual(self.card_file("line3.bak"), b"\x5a" * (1 << 20) + b"tail")
        client.storbinary("STOR /CompactFlash/line3.bak", io.BytesIO(b"end"), rest=4)
        self.assertEqual(self.card_file("line3.bak"), b"\x5a" * 4 + b"end")
        with self.assertRaisesRegex(ftplib.error_perm, "^550"):
            client.storbinary("STOR /CompactFlash", io.BytesIO(b"onto a folder"))
        self.assertEqual(self.card_names(), ["line3.bak"])
        # QUIT right after the data, without waiting for the answer: the
        # client said it is done.
        data = client.transfercmd("STOR /CompactFlash/line3.bak")
        data.sendall(b"quit after")
        data.close()
        client.putcmd("QUIT")
        client.close()
        self.sessions_ended()
        self.assertEqual(self.card_file("line3.bak"), b"quit after")


class StopTest(ServerCase):
    def test_a_stop_ends_the_server_with_its_sessions(self):
        """The server's loop sleeps until something happens: a stop must
        wake it, and end a session that sits idle, at once."""
        client = self.client()
        client.voidcmd("NOOP")
        self.server.stop()
        self.server.thread.join(REPLY_SECONDS)
        self.assertTrue(self.server.stopped())
        with self.assertRaises((EOFError, OSError, ftplib.Error)):
            client.voidcmd("NOOP")


class WindowsRulesTest(ServerCase):
    """The controller's file-system rules as each client meets them."""

    def setUp(self):
        super().setUp()
        for name, data in (("line4.BAK", b"four\r\n"), ("note.txt", CRLF_TEXT)):
            with open(os.path.join(self.card, name), "wb") as f:
                f.write(data)
        local = tempfile.TemporaryDirectory()
        self.addCleanup(local.cleanup)
        self.local = local.name

    def tnftp(self, *commands):
        script = "user anonymous guest@\n" + "".join(c + "\n" for c in commands) + "quit\n"
        run = subprocess.run(["ftp", "-n", "-p", "127.0.0.1", str(self.port)], input=script.encode(),
                             cwd=self.local, capture_output=True, timeout=60)
        return run.stdout.decode("utf-8", "replace")

    def curl(self, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "60", *args], capture_output=True, timeout=90)

    def test_the_rules_with_real_clients(self):
        def mget_and_mdelete_with_wildcards_in_any_case():
            self.tnftp("cd \\CompactFlash", "prompt", "mget *.BAK")
            self.assertEqual(sorted(os.listdir(self.local)), ["line3.bak", "line4.BAK"])
            self.tnftp("cd /compactflash", "prompt", "mdelete *.bak")
            self.assertEqual(self.card_names(), ["note.txt"])
            # wget matches on the client, from the server's LIST.
            subprocess.run(["wget", "-q", "-P", self.local, self.url + "/CompactFlash/*.txt"], check=True,
                           timeout=60)
            self.assertEqual(sorted(os.listdir(self.local)), ["line3.bak", "line4.BAK", "note.txt"])

        def wildcards_and_options_in_list_and_nlst():
            client = self.client()
            self.assertEqual(client.nlst("/CompactFlash/*.b?k"),
                             ["/CompactFlash/line3.bak", "/CompactFlash/line4.BAK"])
            lines = []
            client.retrlines("LIST -la \\CompactFlash", lines.append)
            self.assertEqual([line.split()[-1] for line in lines], ["line3.bak", "line4.BAK", "note.txt"])
            lines = []
            client.retrlines("LIST -l /CompactFlash/*.*", lines.append)
            self.assertEqual(len(lines), 3)
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                client.nlst("/CompactFlash/*.ini")
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                client.sendcmd("SIZE /CompactFlash/*.bak")

        def ascii_is_windows_text_as_it_travels():
            # A Linux client sends its text with CRLF in ASCII: the
            # controller keeps CRLF, and sends it as it is.
            with open(os.path.join(self.local, "sent.ini"), "wb") as f:
                f.write(CRLF_TEXT.replace(b"\r\n", b"\n"))
            self.tnftp("ascii", "put sent.ini /CompactFlash/sent.ini")
            self.assertEqual(self.card_file("sent.ini"), CRLF_TEXT)
            client = self.client()
            client.storlines("STOR /CompactFlash/lines.ini", io.BytesIO(CRLF_TEXT))
            self.assertEqual(self.card_file("lines.ini"), CRLF_TEXT)
            client.voidcmd("TYPE A")
            with client.transfercmd("RETR /CompactFlash/note.txt") as data:
                self.assertEqual(data.makefile("rb").read(), CRLF_TEXT)
            client.voidresp()
            out = self.tnftp("ascii", "size /CompactFlash/note.txt")
            self.assertIn("\t%d" % len(CRLF_TEXT), out)
            client = self.client()
            client.voidcmd("TYPE A")
            self.assertEqual(client.size("/CompactFlash/note.txt"), len(CRLF_TEXT))

        def renames_as_windows_does():
            client = self.client()
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                client.rename("/CompactFlash/line4.BAK", "/CompactFlash/LINE3.bak")
            self.assertEqual(self.card_file("line3.bak"), KEPT)
            client.rename("/CompactFlash/line4.BAK", "/compactflash/LINE4.bak")
            self.assertEqual(self.card_names(), ["LINE4.bak", "line3.bak", "note.txt"])
            client.rename("/CompactFlash/LINE4.bak", "/CompactFlash/line5.bak")
            self.assertEqual(self.card_file("line5.bak"), b"four\r\n")

        def names_in_the_code_page_and_in_utf8_only():
            client = self.client()
            for name in ("Linie-é.bak", "Linie-è.bak"):
                client.storbinary("STOR /CompactFlash/" + name, io.BytesIO(name.encode()))
            self.assertEqual(self.card_file("Linie-é.bak"), "Linie-é.bak".encode())
            self.assertEqual(self.card_file("Linie-è.bak"), "Linie-è.bak".encode())
            for name, code in (("Linie-Ω.bak", "553"), ("a|b.bak", "553"), ("Linie-\u0109.bak", "553")):
                with self.assertRaisesRegex(ftplib.error_perm, "^" + code):
                    client.storbinary("STOR /CompactFlash/" + name, io.BytesIO(b"x"))
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                client.size("/CompactFlash/Linie-Ω.bak")
            # é in Latin-1, a byte that is not UTF-8: refused, not mangled.
            latin = self.client(encoding="latin-1")
            with self.assertRaisesRegex(ftplib.error_perm, "^501"):
                latin.storbinary("STOR /CompactFlash/Linie-é.bak", io.BytesIO(b"latin"))
            self.assertEqual(self.card_file("Linie-é.bak"), "Linie-é.bak".encode())
            self.assertEqual(self.curl("-T", os.devnull, self.url + "/CompactFlash/Linie-%C3%BC.bak").returncode, 0)
            self.assertIn("Linie-ü.bak", self.card_names())

        def an_upload_in_flight_is_no_ones_file():
            client = self.client()
            client.voidcmd("TYPE I")
            data = client.transfercmd("STOR /CompactFlash/line3.bak")
            data.sendall(b"\x5a" * 4096)
            deadline = time.monotonic() + REPLY_SECONDS
            while len(self.card_names()) < 4 and time.monotonic() < deadline:
                time.sleep(0.02)
            part = next(n for n in self.card_names() if n.endswith(".part"))
            other = self.client()
            shown = ["line3.bak", "line4.BAK", "note.txt"]
            self.assertEqual(sorted(other.nlst("/CompactFlash")), shown)
            lines = []
            other.retrlines("LIST /CompactFlash", lines.append)
            self.assertEqual([line.split()[-1] for line in lines], shown)
            self.assertEqual(sorted(name for name, _ in other.mlsd("/CompactFlash")), shown)
            self.assertNotIn(part, other.sendcmd("STAT /CompactFlash"))
            for command in ("SIZE", "MLST", "DELE", "RNFR", "MDTM"):
                with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                    other.sendcmd("%s /CompactFlash/%s" % (command, part))
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                other.retrbinary("RETR /CompactFlash/" + part, lambda _: None)
            # lftp's mirror neither copies it nor makes unreadable files
            # of the server's facts.
            mirror = subprocess.run(["lftp", "-c", "set ftp:passive-mode on; open %s; mirror /CompactFlash %s"
                                     % (self.url, os.path.join(self.local, "mirror"))],
                                    capture_output=True, timeout=60)
            self.assertEqual(mirror.returncode, 0, mirror.stderr)
            mirrored = os.path.join(self.local, "mirror")
            self.assertEqual(sorted(os.listdir(mirrored)), shown)
            for name in shown:
                self.assertTrue(os.stat(os.path.join(mirrored, name)).st_mode & 0o400, name)
            data.close()
            client.voidresp()
            self.assertEqual(self.card_file("line3.bak"), b"\x5a" * 4096)

        def nothing_outside_drive_c():
            outside = os.path.join(self.drive, "..", os.path.basename(self.drive) + "-outside")
            os.mkdir(outside)
            self.addCleanup(os.rmdir, outside)
            os.symlink(outside, os.path.join(self.card, "escape"))
            self.addCleanup(os.remove, os.path.join(self.card, "escape"))
            client = self.client()
            client.cwd("/../../..")
            self.assertEqual(client.pwd(), "/")
            for path in ("/CompactFlash/escape", "\\..\\..\\etc\\passwd", "/CompactFlash/escape/x"):
                with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                    client.retrbinary("RETR " + path, lambda _: None)
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                client.storbinary("STOR /CompactFlash/escape/x", io.BytesIO(b"x"))
            self.assertEqual(os.listdir(outside), [])

        for row in (mget_and_mdelete_with_wildcards_in_any_case, wildcards_and_options_in_list_and_nlst,
                    ascii_is_windows_text_as_it_travels, renames_as_windows_does,
                    names_in_the_code_page_and_in_utf8_only, an_upload_in_flight_is_no_ones_file,
                    nothing_outside_drive_c):
            with self.subTest(row.__name__):
                self.setUp_card()
                row()

    def setUp_card(self):
        """Each row starts from the same card."""
        for name in os.listdir(self.card):
            path = os.path.join(self.card, name)
            if not os.path.islink(path):
                os.remove(path)
        for name, data in (("line3.bak", KEPT), ("line4.BAK", b"four\r\n"), ("note.txt", CRLF_TEXT)):
            with open(os.path.join(self.card, name), "wb") as f:
                f.write(data)
        for name in os.listdir(self.local):
            path = os.path.join(self.local, name)
            subprocess.run(["rm", "-rf", path], check=True)


if __name__ == "__main__":
    unittest.main()
