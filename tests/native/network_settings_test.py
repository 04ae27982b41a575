"""The simulated controller's servers: their settings from the registry
values the boot exports, the stored password, and paths on drive C."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "network"))

from settings import controller_path, read_registry, resolve, settings_from, unscramble, within  # noqa: E402


def dword(n):
    return "4\t" + n.to_bytes(4, "little").hex()


def sz(text):
    return "1\t" + (text + "\0").encode("utf-16-le").hex()


FACTORY = "\n".join([
    "Comm\\FTPD\tIsEnabled\t" + dword(1),
    "Comm\\FTPD\tDefaultDir\t" + sz("\\Temp"),
    "Comm\\FTPD\tUseAuthentication\t" + dword(0),
    "Comm\\FTPD\tAllowAnonymous\t" + dword(1),
    "Comm\\FTPD\tAllowAnonymousVroots\t" + dword(1),
    "Comm\\FTPD\tAllowAnonymousUpload\t" + dword(1),
    "Comm\\TELNETD\tIsEnabled\t" + dword(1),
    "Comm\\TELNETD\tUseAuthentication\t" + dword(0),
    "Comm\\HTTPD\tIsEnabled\t" + dword(1),
    "Comm\\HTTPD\\VROOTS\\/\tDefault\t" + sz("\\System_Disk\\NORVEX\\WWW"),
    "NORVEX\tModel\t" + sz("KV7700"),
])


class PasswordTest(unittest.TestCase):
    def test_stored_passwords(self):
        cases = [
            # What the page stored for "Kv77#pw": seven characters, the key's
            # first byte again for the seventh.
            ("77000700a9003c00f10014004b00", 7, "Kv77#pw"),
            # The key touches the low byte only.
            ("7d01", 1, "\u0141"),
            ("", 0, ""),
            # More bytes than counted: the count decides.
            ("7d007d00", 1, "A"),
            # Fewer bytes than counted: no password at all.
            ("7700", 2, None),
        ]
        for pa1, pa2, expected in cases:
            with self.subTest(pa1=pa1, pa2=pa2):
                self.assertEqual(unscramble(bytes.fromhex(pa1), pa2), expected)

    def test_password_needs_both_values_of_their_types(self):
        pa1 = "NORVEX\tPa1\t3\t77000700a9003c00f10014004b00"
        cases = [
            ([pa1, "NORVEX\tPa2\t" + dword(7)], "Kv77#pw"),
            ([pa1.replace("NORVEX", "norvex"), "Norvex\tpa2\t" + dword(7)], "Kv77#pw"),
            ([pa1], None),
            (["NORVEX\tPa2\t" + dword(7)], None),
            ([pa1.replace("\t3\t", "\t1\t"), "NORVEX\tPa2\t" + dword(7)], None),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                self.assertEqual(settings_from(read_registry("\n".join(lines))).password, expected)


class SettingsTest(unittest.TestCase):
    def test_factory_registry(self):
        s = settings_from(read_registry(FACTORY))
        self.assertEqual((s.ftp_enabled, s.ftp_auth, s.ftp_anonymous, s.ftp_upload), (True, False, True, True))
        self.assertEqual((s.telnet_enabled, s.telnet_auth, s.http_enabled), (True, False, True))
        self.assertEqual((s.ftp_dir, s.http_root), ("\\Temp", "\\System_Disk\\NORVEX\\WWW"))

    def test_values_as_the_page_writes_them(self):
        # The page writes the authentication values under "comm\FTPD".
        page = [
            "comm\\FTPD\tUseAuthentication\t" + dword(1),
            "comm\\FTPD\tAllowAnonymous\t" + dword(0),
            "comm\\FTPD\tAllowAnonymousUpload\t" + dword(0),
            "comm\\TELNETD\tUseAuthentication\t" + dword(1),
            "Comm\\HTTPD\tIsEnabled\t" + dword(0),
            # A directory is stored as 200 bytes: the text, then zeros.
            "Comm\\FTPD\tDefaultDir\t1\t" + ("\\CompactFlash".encode("utf-16-le") + bytes(200)).hex()[:400],
        ]
        s = settings_from(read_registry("\n".join(page)))
        self.assertEqual((s.ftp_auth, s.ftp_anonymous, s.ftp_upload, s.telnet_auth), (True, False, False, True))
        self.assertEqual((s.ftp_enabled, s.telnet_enabled, s.http_enabled), (True, True, False))
        self.assertEqual(s.ftp_dir, "\\CompactFlash")

    def test_missing_or_damaged_values(self):
        cases = [
            # Nothing at all: servers on, no authentication, anonymous users
            # in, but no uploads for them; the FTP session starts at the root.
            ("", dict(ftp_enabled=True, ftp_auth=False, ftp_anonymous=True, ftp_upload=False, ftp_dir="\\",
                      http_root=None)),
            # A number that is not 1 is not "on"; a short one is missing.
            ("Comm\\FTPD\tUseAuthentication\t" + dword(2), dict(ftp_auth=False)),
            ("Comm\\FTPD\tUseAuthentication\t4\t0100", dict(ftp_auth=False)),
            # A value of the wrong type is missing.
            ("Comm\\FTPD\tIsEnabled\t" + sz("0"), dict(ftp_enabled=True)),
            ("Comm\\FTPD\tDefaultDir\t" + dword(1), dict(ftp_dir="\\")),
            ("garbage line\nComm\\FTPD\tIsEnabled\t4\tzz", dict(ftp_enabled=True)),
        ]
        for text, expected in cases:
            s = settings_from(read_registry(text))
            for name, value in expected.items():
                with self.subTest(text=text, name=name):
                    self.assertEqual(getattr(s, name), value)


class PathTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "drive_c")
        os.makedirs(os.path.join(self.root, "CompactFlash", "NORVEX"))
        os.symlink(self.tmp.name, os.path.join(self.root, "out"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_controller_paths_stay_below_the_root(self):
        cf = os.path.join(self.root, "CompactFlash")
        cases = [
            ("\\CompactFlash", cf),
            ("\\compactflash\\norvex", os.path.join(cf, "NORVEX")),
            ("/COMPACTFLASH/", cf),
            ("..\\..\\CompactFlash", cf),
            ("\\CompactFlash\\..\\..\\..", self.root),
            ("\\CompactFlash\\new", os.path.join(cf, "new")),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(controller_path(self.root, path), expected)

    def test_links_out_of_the_root(self):
        self.assertTrue(within(self.root, resolve(self.root, ["CompactFlash", "NORVEX"])))
        self.assertTrue(within(self.root, self.root))
        self.assertFalse(within(self.root, resolve(self.root, ["out"])))
        self.assertFalse(within(self.root, resolve(self.root, ["OUT", "hostname"])))
        # A sibling whose name starts like the root's is outside it.
        self.assertFalse(within(self.root, self.root + "2"))


if __name__ == "__main__":
    unittest.main()
