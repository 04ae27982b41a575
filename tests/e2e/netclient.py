"""Standard clients (telnetlib, ftplib) against the simulated controller's
servers, for network.sh: each command prints what a person would read and
ends with 0 when the server behaved, else with a message and 1.

    netclient.py telnet PORT USER PASSWORD LINE...   log in (USER "-": no
        login asked), run each line, print its output, then exit
    netclient.py telnet-refused PORT USER PASSWORD   three wrong logins: each
        refused, then the connection closed
    netclient.py telnet-long PORT USER PASSWORD      a 10,000-character line is
        refused, the session goes on
    netclient.py telnet-restart PORT USER PASSWORD LINE   runs a line that
        restarts the controller: the session ends, print its output
    netclient.py ftp-pwd PORT USER PASSWORD          print where a session starts
    netclient.py ftp-climb PORT USER PASSWORD        backslashes; ".." above the root
        stays there, a path that leaves the root through a link is refused
    netclient.py ftp-abort PORT USER PASSWORD REMOTE  an upload cut half-way
"""

import ftplib
import re
import socket
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib

PROMPT = b"\\> "
TIMEOUT = 60


def fail(message):
    print("netclient: " + message, file=sys.stderr)
    sys.exit(1)


def expect(t, text, what):
    got = t.read_until(text, TIMEOUT)
    if not got.endswith(text):
        fail("%s: no %r, got %r" % (what, text, got[-300:]))
    return got


def telnet_login(port, user, password):
    t = telnetlib.Telnet("127.0.0.1", int(port), TIMEOUT)
    if user == "-":
        index, _, got = t.expect([re.escape(PROMPT), b"login: "], TIMEOUT)
        if index != 0:
            fail("no session without a login: %r" % got)
        return t
    expect(t, b"login: ", "the login prompt")
    t.write(user.encode() + b"\r\n")
    expect(t, b"password: ", "the password prompt")
    t.write(password.encode() + b"\r\n")
    got = t.read_until(PROMPT, TIMEOUT)
    if not got.endswith(PROMPT):
        fail("the password %r was not taken: %r" % (password, got))
    return t


def run_line(t, line):
    t.write(line.encode() + b"\r\n")
    got = expect(t, PROMPT, "the prompt after %r" % line)
    return got[: -len(PROMPT)].decode("utf-8", "replace").replace("\r\n", "\n")


def telnet(port, user, password, *lines):
    t = telnet_login(port, user, password)
    for line in lines:
        sys.stdout.write(run_line(t, line))
    t.write(b"exit\r\n")
    rest = t.read_all()
    if rest.strip():
        fail("after exit: %r" % rest)


def telnet_refused(port, user, password):
    t = telnetlib.Telnet("127.0.0.1", int(port), TIMEOUT)
    for attempt in range(3):
        expect(t, b"login: ", "login prompt %d" % (attempt + 1))
        t.write(user.encode() + b"\r\n")
        expect(t, b"password: ", "password prompt %d" % (attempt + 1))
        t.write(password.encode() + b"\r\n")
        if attempt < 2:
            expect(t, b"Login incorrect.", "refusal %d" % (attempt + 1))
    rest = t.read_all()
    if b"Login incorrect" not in rest or PROMPT in rest:
        fail("the third wrong password: %r" % rest)
    print("refused three times, then closed")


def telnet_long(port, user, password):
    t = telnet_login(port, user, password)
    t.write(b"echo " + b"x" * 10000 + b"\r\n")
    got = expect(t, PROMPT, "the prompt after a long line")
    if b"too long" not in got or b"xxxx" in got:
        fail("a 10,000-character line: %r" % got[:300])
    out = run_line(t, "echo still here")
    if "still here" not in out:
        fail("after the long line: %r" % out)
    t.write(b"exit\r\n")
    t.read_all()
    print("long line refused, session went on")


def telnet_restart(port, user, password, line):
    t = telnet_login(port, user, password)
    t.write(line.encode() + b"\r\n")
    # The restart closes the connection; no prompt comes back.
    rest = t.read_all()
    if rest.endswith(PROMPT):
        fail("the session went on after %r: %r" % (line, rest))
    sys.stdout.write(rest.decode("utf-8", "replace").replace("\r\n", "\n"))


def ftp_login(port, user, password):
    f = ftplib.FTP()
    f.connect("127.0.0.1", int(port), TIMEOUT)
    f.login(user, password)
    return f


def ftp_pwd(port, user, password):
    f = ftp_login(port, user, password)
    print(f.pwd())
    f.quit()


def ftp_climb(port, user, password):
    f = ftp_login(port, user, password)
    # Clients of the device write paths with backslashes.
    f.cwd("\\CompactFlash")
    if f.pwd() != "/CompactFlash":
        fail("cd \\CompactFlash went to %s" % f.pwd())
    f.cwd("/")
    f.cwd("..")
    f.cwd("../..")
    if f.pwd() != "/":
        fail("cd .. at the root went to %s" % f.pwd())
    # Wine's name for the host's root, too, is no way out.
    for path in ("/../../etc/hostname", "..\\..\\etc\\hostname", "/Temp/escape/hostname", "Z:\\etc\\hostname",
                 "Z:/etc/hostname"):
        try:
            f.retrbinary("RETR " + path, lambda _: None)
        except ftplib.error_perm:
            continue
        fail("%s was served" % path)
    for path in ("/Temp/escape", "/../.."):
        try:
            f.cwd(path)
        except ftplib.error_perm:
            continue
        if f.pwd() != "/":
            fail("cd %s went to %s" % (path, f.pwd()))
    f.quit()
    print("nothing above the root")


def ftp_abort(port, user, password, remote):
    f = ftp_login(port, user, password)
    f.voidcmd("TYPE I")
    data = f.transfercmd("STOR " + remote)
    data.sendall(b"\0" * (4 << 20))
    # The data connection reset, as by a client that crashed; the control
    # connection hears the answer, given once the part that arrived is gone.
    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
    data.close()
    try:
        f.voidresp()
    except ftplib.error_temp as e:
        print("upload cut: %s" % e)
    else:
        fail("a cut upload was taken as whole")
    f.close()


def main(argv):
    commands = {
        "telnet": telnet,
        "telnet-refused": telnet_refused,
        "telnet-long": telnet_long,
        "telnet-restart": telnet_restart,
        "ftp-pwd": ftp_pwd,
        "ftp-climb": ftp_climb,
        "ftp-abort": ftp_abort,
    }
    if len(argv) < 2 or argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        commands[argv[1]](*argv[2:])
    except (OSError, EOFError, ftplib.Error) as e:
        fail("%s: %s" % (argv[1], e))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
