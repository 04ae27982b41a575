"""The controller's FTP server: pyftpdlib over the controller's drive C,
with the file-system rules of the controller's Windows."""

import collections
import errno
import logging
import os
import re
import shutil
import socket
import tempfile
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import BufferedIteratorProducer, DTPHandler, FTPHandler
from pyftpdlib.ioloop import IOLoop, RetryError
from pyftpdlib.servers import FTPServer

from settings import CODE_PAGE, controller_path, resolve

ANONYMOUS_NAMES = ("anonymous", "ftp")
# Everything but chmod, which the controller's file system does not have.
ALL_PERMS = "elradfmwT"
READ_PERMS = "elr"

# Commands that make a name: a name they may not make is answered 553 (file
# name not allowed); any other command finds no file of that name (550).
CREATING = {"STOR", "APPE", "MKD", "XMKD", "RNTO"}
# Commands whose answer travels over a data connection.
TRANSFERS = {"LIST", "NLST", "MLSD", "RETR", "STOR", "APPE"}
# Characters Windows refuses in a file name (besides the two separators).
NOT_IN_A_NAME = re.compile(r'[<>:"|?*\x00-\x1f]')
WILDCARD = re.compile(r"[*?]")
# ls-style options before LIST's path ("LIST -la \CompactFlash").
LIST_OPTIONS = re.compile(r"^(?:-[A-Za-z]+(?: +|$))+")
# How much of the control connection's pending input is looked at to tell
# whether the client sent ABOR before its data ended.
PEEK_BYTES = 512
# A killed client's kernel closes its data and control connections one
# after the other: the end of the data may arrive first, alone for a moment
# (longer on a loaded machine). An upload whose data ended is put in place
# only once its control connection has stayed open this long after.
SETTLE_SECONDS = 0.1
# pyftpdlib's poll takes a time-out of 0 for none at all: the least it is
# given, when its next scheduled call is due at once.
SOONEST_SECONDS = 0.001


def name_fault(name, creating):
    """Why a path may not be used on the controller, or None."""
    if any("\udc80" <= c <= "\udcff" for c in name):
        # Bytes that are not UTF-8, kept apart by surrogateescape: taking
        # them as some other text would put two names on one file.
        return "The name is not in UTF-8"
    try:
        name.encode(CODE_PAGE)
    except UnicodeEncodeError as e:
        return "The name holds %r (U+%04X), which the controller's code page %s lacks" % (
            e.object[e.start], ord(e.object[e.start]), CODE_PAGE)
    if creating:
        last = re.split(r"[/\\]", name.rstrip("/\\"))[-1]
        bad = NOT_IN_A_NAME.search(last)
        if bad:
            return "A file name cannot hold %r" % bad.group()
    return None


def wildcard(pattern):
    """A Windows wildcard as a matcher: * and ? only, any case; "*.*"
    matches names without a dot too."""
    if pattern == "*.*":
        pattern = "*"
    text = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
    return re.compile(text + r"\Z", re.IGNORECASE | re.DOTALL).match


def control_gone(channel):
    """Whether the client of a session is gone or has aborted, as far as its
    control connection tells without waiting: closed, reset, or an ABOR not
    read yet. A killed client closes its data connection too, and the end of
    the data may be seen before the end of the control connection."""
    if channel._closed or channel.socket is None:
        return True
    try:
        pending = channel.socket.recv(PEEK_BYTES, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except (BlockingIOError, InterruptedError):
        return False
    except OSError:
        return True
    return not pending or b"ABOR" in pending.upper()


class ControllerFS(AbstractedFS):
    """Drive C as the FTP root. Clients of the device write paths with
    backslashes (\\CompactFlash\\line3.bak) and in any case; pyftpdlib keeps
    ".." at the root and checks every path, its links followed, against
    the root (validpath). The server's own uploads in flight are no one's
    files: no listing shows them."""

    def ftpnorm(self, ftppath):
        return super().ftpnorm(ftppath.replace("\\", "/"))

    def ftp2fs(self, ftppath):
        return resolve(self.root, self.ftpnorm(ftppath).split("/"))

    def listdir(self, path):
        uploads = self.cmd_channel.uploads
        return [name for name in super().listdir(path) if os.path.join(path, name) not in uploads]

    def open(self, filename, mode):
        if "r" in mode and "+" not in mode:
            return super().open(filename, mode)
        return Upload(filename, mode, self.cmd_channel.uploads)


class Upload:
    """A file being stored: written beside its place under another name, and
    put in place only once the whole of it has arrived (commit), so that an
    upload cut half-way leaves the file it would replace as it was and
    nothing else (close). An append or a resumed upload starts from a copy
    of the file."""

    def __init__(self, path, mode, uploads):
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        self.name = path
        self.uploads = uploads
        fd, self.partial = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part",
                                            dir=os.path.dirname(path))
        uploads.add(self.partial)
        try:
            os.fchmod(fd, 0o644)
            if mode == "wb":
                self.file = os.fdopen(fd, "wb")
                return
            os.close(fd)
            # "ab" makes a missing file; a resume ("r+b") needs one.
            if mode != "ab" or os.path.exists(path):
                shutil.copyfile(path, self.partial)
            self.file = open(self.partial, mode)
        except BaseException:
            self.file = None
            self._discard()
            raise

    def __getattr__(self, name):
        return getattr(self.file, name)

    def fileno(self):
        # pyftpdlib asks to choose sendfile(), which serves only downloads.
        raise OSError(errno.EOPNOTSUPP, "an upload")

    def seek(self, offset, whence=0):
        # A resumed upload (REST): the file is what came before the offset
        # and then what arrives.
        self.file.seek(offset, whence)
        self.file.truncate()

    def commit(self):
        try:
            self.file.close()
            os.replace(self.partial, self.name)
            self.uploads.discard(self.partial)
        except BaseException:
            self._discard()
            raise

    def close(self):
        if self.file is not None and not self.file.closed:
            self.file.close()
            self._discard()

    def _discard(self):
        if self.file is not None:
            self.file.close()
        try:
            os.remove(self.partial)
        except FileNotFoundError:
            pass
        self.uploads.discard(self.partial)


class ControllerDTPHandler(DTPHandler):
    """A data connection. An upload is put in place only when its data
    ended normally (stream mode: the client closed the connection) while its
    client is still there; pyftpdlib takes any end, a reset too, for the end
    of the file."""

    def __init__(self, sock, cmd_channel):
        self.data_ended = False
        # Set only once the data ended and the client stayed: pyftpdlib's
        # transfer_finished is set by any end of the data.
        self.whole = False
        self._settling = None
        super().__init__(sock, cmd_channel)

    def recv(self, buffer_size):
        if not self.receive:
            return super().recv(buffer_size)
        try:
            data = self.socket.recv(buffer_size)
        except (BlockingIOError, InterruptedError):
            raise RetryError
        except OSError as e:
            self.cut("The data connection broke off (%s)" % e.strerror)
            # (Nothing more to read: the transfer is over, unfinished.)
            raise RetryError
        if not data:
            self.data_ended = True
            self.handle_close()
        return data

    def handle_close(self):
        if self.receive and not self._closed:
            if not self.data_ended:
                return self.cut("The data connection broke off")
            if self._settling is None:
                # Nothing more to read: the loop stops watching the
                # connection while the control connection has its say.
                self.del_channel()
                self._settling = self.call_later(SETTLE_SECONDS, self.settled)
            return None
        return super().handle_close()

    def settled(self):
        # A QUIT read already is the client's own word that it is done; the
        # control connection may then close before the answer.
        if not self.cmd_channel._quit_pending and control_gone(self.cmd_channel):
            return self.cut("The client went away or aborted before the end of its data")
        self.whole = True
        return super().handle_close()

    def cut(self, why):
        self.transfer_finished = False
        self._resp = ("426 %s; transfer aborted." % why, logging.info)
        self.close()

    def close(self):
        if self._closed:
            return
        upload = self.file_obj if isinstance(self.file_obj, Upload) else None
        if upload is not None and self.receive:
            self.transfer_finished = self.whole
            # Before the reply: a client that has read "226" finds the
            # file. An unfinished upload is discarded by the close below.
            if self.whole and not upload.closed:
                try:
                    upload.commit()
                except OSError as e:
                    self.transfer_finished = False
                    self._resp = ("451 The file could not be stored: %s." % e.strerror, logging.warning)
        super().close()
        self.cmd_channel.data_connection_closed()


class ControllerAuthorizer(DummyAuthorizer):
    def __init__(self, settings, root):
        super().__init__()
        self.settings = settings
        self.root = root
        if settings.ftp_auth:
            self.perms = ALL_PERMS
        else:
            self.perms = ALL_PERMS if settings.ftp_upload else READ_PERMS

    def validate_authentication(self, username, password, handler):
        s = self.settings
        if s.ftp_auth:
            # Any user name with the one password the page stores; an
            # anonymous login is refused whatever it gives as password.
            if username.lower() in ANONYMOUS_NAMES:
                raise AuthenticationFailed("Anonymous access not allowed.")
            if s.password is None or password != s.password:
                raise AuthenticationFailed("Authentication failed.")
        elif not s.ftp_anonymous:
            raise AuthenticationFailed("Anonymous access not allowed.")

    def has_user(self, username):
        return True

    def get_home_dir(self, username):
        return self.root

    def get_perms(self, username):
        return self.perms

    def has_perm(self, username, perm, path=None):
        return perm in self.perms

    def get_msg_login(self, username):
        return "User logged in."

    def get_msg_quit(self, username):
        return "Goodbye."


class ControllerFTPHandler(FTPHandler):
    abstracted_fs = ControllerFS
    dtp_handler = ControllerDTPHandler
    banner = "KV7700 FTP service ready."
    # A wrong password is answered after a pause, as brute force needs many.
    auth_failed_timeout = 0.5
    permit_foreign_addresses = False
    default_dir = "\\"
    # Bytes that are not UTF-8 stay apart (and are refused), never become
    # one replacement character.
    unicode_errors = "surrogateescape"
    # STOU makes a name of its own and writes it in place; the controller's
    # server has no such command.
    proto_cmds = {name: spec for name, spec in FTPHandler.proto_cmds.items() if name != "STOU"}
    # The server's uploads in flight (their partial files); one set per
    # server, for every session hides them.
    uploads = set()

    def __init__(self, conn, server, ioloop=None):
        super().__init__(conn, server, ioloop)
        # Windows has no Unix facts; pyftpdlib's unix.mode ("0o644") reads
        # as 0 to lftp, whose mirror then makes unreadable files.
        self._available_facts = [f for f in self._available_facts if not f.startswith("unix.")]
        self._current_facts = [f for f in self._current_facts if not f.startswith("unix.")]
        self._current_type, self._shown_type = "i", "a"
        self._pattern = None
        self._typed_name = None

    def on_login(self, username):
        # A session starts in the default directory, when it exists.
        path = controller_path(self.fs.root, self.default_dir)
        if os.path.isdir(path) and self.fs.validpath(path):
            self.fs.cwd = self.fs.fs2ftp(path)

    # --- names, wildcards, data connections

    def pre_process_command(self, line, cmd, arg):
        self._pattern = None
        if any("\udc80" <= c <= "\udcff" for c in line):
            return self.respond("501 The command is not in UTF-8.")
        spec = self.proto_cmds.get(cmd)
        if not self.authenticated or spec is None or not spec["perm"]:
            return super().pre_process_command(line, cmd, arg)
        if cmd in ("LIST", "NLST"):
            arg = LIST_OPTIONS.sub("", arg)
            cut = max(arg.rfind("/"), arg.rfind("\\")) + 1
            if WILDCARD.search(arg[cut:]):
                self._pattern = (arg[:cut], arg[cut:])
                arg = arg[:cut]
        fault = name_fault(arg, cmd in CREATING)
        if fault is None and cmd not in CREATING and WILDCARD.search(arg):
            fault = "No file is named with a wildcard"
        if fault is not None:
            return self.respond("%d %s." % (553 if cmd in CREATING else 550, fault))
        if arg and self.fs.ftp2fs(arg) in self.uploads:
            return self.respond("550 No such file or directory.")
        if cmd in TRANSFERS and not self.data_connection_possible():
            return self.respond("425 Use PORT or PASV first.")
        if cmd == "RNTO":
            self._typed_name = re.split(r"[/\\]", arg.rstrip("/\\"))[-1]
        return super().pre_process_command(line, cmd, arg)

    def data_connection_possible(self):
        """Whether a transfer has a data connection, or one still to come:
        without, pyftpdlib would wait for it for ever."""
        if self.data_channel is not None:
            return not self.data_channel._closed
        acceptor, connector = self._dtp_acceptor, self._dtp_connector
        return ((acceptor is not None and not acceptor._closed) or
                (connector is not None and not connector._closed and not connector.connected))

    def data_connection_closed(self):
        """A data connection ended. A transfer still waiting for it (the
        connection broke while it was being accepted, so pyftpdlib never
        handed it over) gets its answer now: its client waits for one."""
        # (A session that is closing has let go of its queues already.)
        incoming, outgoing = getattr(self, "_in_dtp_queue", None), getattr(self, "_out_dtp_queue", None)
        if not (incoming or outgoing) or self._closed:
            return
        file = incoming[0] if incoming else outgoing[2]
        self._in_dtp_queue = self._out_dtp_queue = None
        if file is not None:
            file.close()
        self.respond("426 The data connection closed before the transfer began; transfer aborted.",
                     logfun=logging.info)

    def matches(self, path):
        """The names in path that the LIST or NLST pattern matches; None
        (and answered) when there are none."""
        match = wildcard(self._pattern[1])
        try:
            names = sorted(name for name in self.fs.listdir(path) if match(name))
        except OSError as e:
            names = []
            logging.debug("listing %s: %s", path, e)
        if not names:
            self.respond("550 No files found.")
            return None
        return names

    def ftp_LIST(self, path):
        if self._pattern is None:
            return super().ftp_LIST(path)
        names = self.matches(path)
        if names is not None:
            self.push_dtp_data(BufferedIteratorProducer(self.fs.format_list(path, names)), isproducer=True,
                               cmd="LIST")
            return path

    def ftp_NLST(self, path):
        if self._pattern is None:
            return super().ftp_NLST(path)
        names = self.matches(path)
        if names is not None:
            # With the folder as given, so that mget and mdelete find them.
            folder = self._pattern[0]
            data = "".join(folder + name + "\r\n" for name in names)
            self.push_dtp_data(data.encode("utf8", self.unicode_errors), cmd="NLST")
            return path

    def ftp_RNTO(self, path):
        """Windows refuses to rename onto a name that exists, and renames a
        file to its own name in another case."""
        src = self._rnfr
        if src and self.fs.lexists(path):
            if os.path.realpath(path) != os.path.realpath(src) or os.path.dirname(path) != os.path.dirname(src):
                self._rnfr = None
                return self.respond("550 Cannot create a file when that file already exists.")
            path = os.path.join(os.path.dirname(path), self._typed_name)
        return super().ftp_RNTO(path)

    # --- text and binary

    def ftp_TYPE(self, line):
        """The controller's files have Windows line ends already: ASCII is
        sent and stored byte for byte, as binary is (and so SIZE and REST
        answer in either type)."""
        super().ftp_TYPE(line)
        self._shown_type = self._current_type
        self._current_type = "i"

    def flush_account(self):
        super().flush_account()
        self._current_type, self._shown_type = "i", "a"

    def ftp_STAT(self, path):
        self._current_type, shown = self._shown_type, self._current_type
        try:
            return super().ftp_STAT(path)
        finally:
            self._current_type = shown


class _Waker:
    """A pipe in the loop, through which other threads hand the loop's
    thread something to run. The loop sleeps until something happens,
    where looking ten times a second for a request to stop cost every idle
    controller's servers most of their processor."""

    def __init__(self, ioloop):
        self._reading, self._writing = os.pipe()
        self._fileno = self._reading
        self._calls = collections.deque()
        ioloop.register(self._reading, self, ioloop.READ)

    def call(self, function):
        self._calls.append(function)
        os.write(self._writing, b"!")

    def readable(self):
        return True

    def writable(self):
        return False

    def handle_read_event(self):
        os.read(self._reading, 64)
        while self._calls:
            self._calls.popleft()()

    def handle_close(self):
        self.close()

    def close(self):
        # Once only: a number closed twice may by then be a connection's.
        if self._reading is None:
            return
        os.close(self._reading)
        os.close(self._writing)
        self._reading = self._writing = None


class FtpServer:
    """Serves on its own thread, with pyftpdlib's own loop."""

    def __init__(self, settings, root, sock):
        handler = type("Handler", (ControllerFTPHandler,), {"uploads": set()})
        handler.authorizer = ControllerAuthorizer(settings, root)
        handler.default_dir = settings.ftp_dir
        self.ioloop = IOLoop()
        self.server = FTPServer(sock, handler, ioloop=self.ioloop)
        self.port = self.server.address[1]
        self._stopping = False
        self._waker = _Waker(self.ioloop)
        self.thread = threading.Thread(target=self._serve, name="ftp", daemon=True)

    def start(self):
        self.thread.start()

    def _serve(self):
        try:
            # Each turn sleeps until the loop's next scheduled call (an
            # upload's settling, a time-out), or until something arrives.
            wait = None
            while self.ioloop.socket_map:
                wait = self.ioloop.loop(wait, blocking=False)
                if wait is not None:
                    wait = max(wait, SOONEST_SECONDS)
        except Exception:
            logging.exception("FTP server stopped")

    def call_soon(self, function):
        """Runs `function` on the loop's thread, the only one that may touch
        its connections."""
        self._waker.call(function)

    def stop(self):
        # (Once: the loop's thread closes the pipe as it stops.)
        if not self._stopping:
            self._stopping = True
            self.call_soon(self.server.close_all)

    def stopped(self):
        return not self.thread.is_alive()
