"""The controller's FTP server: pyftpdlib over the controller's drive C."""

import io
import logging
import os
import tempfile
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import IOLoop, RetryError
from pyftpdlib.servers import FTPServer

from settings import controller_path, resolve

ANONYMOUS_NAMES = ("anonymous", "ftp")
# Everything but chmod, which the controller's file system does not have.
ALL_PERMS = "elradfmwT"
READ_PERMS = "elr"


class ControllerFS(AbstractedFS):
    """Drive C as the FTP root. Clients of the device write paths with
    backslashes (\\CompactFlash\\line3.bak) and in any case; pyftpdlib keeps
    ".." at the root and checks every path, its links followed, against
    the root (validpath)."""

    def ftpnorm(self, ftppath):
        return super().ftpnorm(ftppath.replace("\\", "/"))

    def ftp2fs(self, ftppath):
        return resolve(self.root, self.ftpnorm(ftppath).split("/"))

    def open(self, filename, mode):
        if mode == "wb":
            return Upload(filename)
        return super().open(filename, mode)


class Upload:
    """A file being stored: written beside its place under another name, and
    put in place only once the whole of it has arrived, so that an upload
    cut half-way leaves the file it would replace as it was."""

    def __init__(self, path):
        self.name = path
        fd, self.partial = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part",
                                            dir=os.path.dirname(path))
        os.fchmod(fd, 0o644)
        self.file = os.fdopen(fd, "wb")

    def __getattr__(self, name):
        return getattr(self.file, name)

    def fileno(self):
        # pyftpdlib asks to choose sendfile(), which serves only downloads.
        raise io.UnsupportedOperation("fileno")

    def finish(self, complete):
        self.file.close()
        if complete:
            os.replace(self.partial, self.name)
        else:
            os.remove(self.partial)


class ControllerDTPHandler(DTPHandler):
    def recv(self, buffer_size):
        """An upload's data connection that breaks (reset by a client gone
        half-way) is a cut transfer: pyftpdlib takes it, as it takes the
        data's end, for a finished one, and the file would be replaced by
        the part that arrived."""
        if not self.receive:
            return super().recv(buffer_size)
        try:
            data = self.socket.recv(buffer_size)
        except (BlockingIOError, InterruptedError):
            raise RetryError
        except OSError as e:
            self._resp = ("426 The data connection broke off (%s); transfer aborted." % e.strerror,
                          logging.info)
            self.close()
            # (Nothing more to read: the transfer is over, unfinished.)
            raise RetryError
        if not data:
            self.handle_close()
        return data

    def close(self):
        # Before the reply: a client that has read "226" finds the file.
        if not self._closed and isinstance(self.file_obj, Upload) and not self.file_obj.closed:
            try:
                self.file_obj.finish(self.receive and self.transfer_finished)
            except OSError as e:
                self._resp = ("451 The file could not be stored: %s." % e.strerror, logging.warning)
        super().close()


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

    def on_login(self, username):
        # A session starts in the default directory, when it exists.
        path = controller_path(self.fs.root, self.default_dir)
        if os.path.isdir(path) and self.fs.validpath(path):
            self.fs.cwd = self.fs.fs2ftp(path)


class FtpServer:
    """Serves on its own thread, with pyftpdlib's own loop."""

    def __init__(self, settings, root, sock):
        handler = type("Handler", (ControllerFTPHandler,), {})
        handler.authorizer = ControllerAuthorizer(settings, root)
        handler.default_dir = settings.ftp_dir
        self.ioloop = IOLoop()
        self.server = FTPServer(sock, handler, ioloop=self.ioloop)
        self.port = self.server.address[1]
        self._stop = threading.Event()
        # Only the loop's thread may touch its connections: it looks for
        # the request to stop itself.
        self.ioloop.call_every(0.1, self._check_stop)
        self.thread = threading.Thread(target=self._serve, name="ftp", daemon=True)

    def start(self):
        self.thread.start()

    def _serve(self):
        try:
            self.server.serve_forever(timeout=0.1, handle_exit=False)
        except Exception:
            logging.exception("FTP server stopped")

    def _check_stop(self):
        if self._stop.is_set():
            self.server.close_all()

    def stop(self):
        self._stop.set()

    def stopped(self):
        return not self.thread.is_alive()
