"""The servers' settings, read from the values the boot put in the registry,
and the controller's paths on its drive C."""

import os
from dataclasses import dataclass
from typing import Optional

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 1, 2, 3, 4

# The Network Services page stores the password with each code unit's low
# byte combined with this key (the high byte is kept as it is).
PASSWORD_KEY = bytes([0x3C, 0x71, 0x9E, 0x0B, 0xD2, 0x64])


def read_registry(text):
    """Values by (key, name), both lower-case (the registry ignores case):
    (type, data). One line per value: key, name, type, data in hex."""
    values = {}
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) != 4:
            continue
        key, name, kind, data = parts
        try:
            values[(key.lower(), name.lower())] = (int(kind), bytes.fromhex(data))
        except ValueError:
            continue
    return values


def unscramble(pa1: bytes, count: int) -> Optional[str]:
    """The password from "Pa1" and its length "Pa2", or None when "Pa1"
    holds fewer code units than "Pa2" counts."""
    if count < 0 or len(pa1) < 2 * count:
        return None
    units = bytearray()
    for i in range(count):
        units.append(pa1[2 * i] ^ PASSWORD_KEY[i % len(PASSWORD_KEY)])
        units.append(pa1[2 * i + 1])
    return units.decode("utf-16-le", "surrogatepass")


@dataclass
class Settings:
    ftp_enabled: bool = True
    ftp_auth: bool = False
    ftp_anonymous: bool = True
    ftp_upload: bool = False
    ftp_dir: str = "\\"
    telnet_enabled: bool = True
    telnet_auth: bool = False
    http_enabled: bool = True
    http_root: Optional[str] = None
    # None: no password is stored (or a damaged one), and no login with
    # authentication on can succeed.
    password: Optional[str] = None


def settings_from(values) -> Settings:
    def number(key, name):
        kind, data = values.get((key, name), (None, b""))
        if kind != REG_DWORD or len(data) < 4:
            return None
        return int.from_bytes(data[:4], "little")

    def text(key, name):
        kind, data = values.get((key, name), (None, b""))
        if kind not in (REG_SZ, REG_EXPAND_SZ):
            return None
        data = data[: len(data) // 2 * 2]
        return data.decode("utf-16-le", "replace").split("\0", 1)[0]

    s = Settings()
    # A server runs unless its key switches it off; authentication is on
    # only for 1, as the page reads it; anonymous users only lose their
    # access to an explicit 0, and upload only with an explicit 1.
    s.ftp_enabled = number("comm\\ftpd", "isenabled") != 0
    s.ftp_auth = number("comm\\ftpd", "useauthentication") == 1
    s.ftp_anonymous = number("comm\\ftpd", "allowanonymous") != 0
    s.ftp_upload = number("comm\\ftpd", "allowanonymousupload") == 1
    s.ftp_dir = text("comm\\ftpd", "defaultdir") or "\\"
    s.telnet_enabled = number("comm\\telnetd", "isenabled") != 0
    s.telnet_auth = number("comm\\telnetd", "useauthentication") == 1
    s.http_enabled = number("comm\\httpd", "isenabled") != 0
    s.http_root = text("comm\\httpd\\vroots\\/", "default")
    count = number("norvex", "pa2")
    kind, pa1 = values.get(("norvex", "pa1"), (None, b""))
    if count is not None and kind == REG_BINARY:
        s.password = unscramble(pa1, count)
    return s


def load_settings(path) -> Settings:
    with open(path, encoding="utf-8") as f:
        return settings_from(read_registry(f.read()))


def resolve(root, segments):
    """The host path of segments below root. The controller's file system
    ignores case, the host's does not: a segment that names nothing as
    written takes the entry that matches it in another case."""
    path = root
    for segment in segments:
        if segment in ("", "."):
            continue
        exact = os.path.join(path, segment)
        if not os.path.lexists(exact):
            try:
                lower = segment.lower()
                exact = next((os.path.join(path, e) for e in sorted(os.listdir(path)) if e.lower() == lower), exact)
            except OSError:
                pass
        path = exact
    return path


def controller_path(root, path):
    """The host path of a controller path ("\\Temp", "/Temp", "Temp"),
    always below root: ".." never climbs above it."""
    parts = []
    for segment in path.replace("\\", "/").split("/"):
        if segment == "..":
            if parts:
                parts.pop()
        elif segment not in ("", "."):
            parts.append(segment)
    return resolve(root, parts)


def within(root, path):
    """Whether path, its links followed, stays below root."""
    root = os.path.realpath(root)
    real = os.path.realpath(path)
    return real == root or real.startswith(root.rstrip(os.sep) + os.sep)


# The controller's code page: a file name holds only its characters, and
# every 8-bit name (the program's paths, the shell's) is in it.
CODE_PAGE = "cp1252"
