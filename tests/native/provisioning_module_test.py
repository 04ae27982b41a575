# The playbooks' module (kv7700.controller.service) run as Ansible runs it,
# against stand-ins for a controller's servers: each way a run goes wrong
# fails that controller with a message and leaves its card as it was, and
# only the log line that carries the run's identifier is its outcome.
import contextlib
import io
import json
import os
import re
import socket
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'provisioning', 'collections'))
# Python 3.13 has no telnetlib: every test here runs as if it were gone.
sys.modules['telnetlib'] = None

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common import warnings  # noqa: E402
from ansible_collections.kv7700.controller.plugins.modules import service as kv7700_service  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

import logging  # noqa: E402

logging.getLogger('pyftpdlib').setLevel(logging.WARNING)


def closed_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_module(args, check=False):
    """The module's result as Ansible reads it from its output."""
    args = dict(args, _ansible_check_mode=check)
    # Each module run is a process of its own under Ansible: no warning
    # of an earlier run is carried over.
    warnings._global_warnings.clear()
    basic._ANSIBLE_ARGS = json.dumps({'ANSIBLE_MODULE_ARGS': args}).encode()
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.suppress(SystemExit):
        kv7700_service.main()
    return json.loads(out.getvalue())


class FtpServer:
    """pyftpdlib over a folder, writable, on its own thread: anonymous, or
    with a user and password once asked for one."""

    def __init__(self, root, user=None, password=None, handler=FTPHandler):
        self.root = root
        self.authorizer = DummyAuthorizer()
        self.ask(user, password)
        handler = type('Handler', (handler,), {'authorizer': self.authorizer})
        self.server = FTPServer(('127.0.0.1', 0), handler)
        self.port = self.server.address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={'timeout': 0.05}, daemon=True)
        self.thread.start()

    def ask(self, user, password):
        """What the server asks for from now on, as a restored registry
        switches it."""
        for name in list(self.authorizer.user_table):
            self.authorizer.remove_user(name)
        if password is None:
            self.authorizer.add_anonymous(self.root, perm='elradfmw')
        else:
            self.authorizer.add_user(user, password, self.root, perm='elradfmw')

    def close(self):
        self.server.close_all()
        self.thread.join(5)


class HalfStored(FTPHandler):
    """Keeps half of every file it is sent, as a card keeps what arrived of a
    transfer whose client was gone."""

    def on_file_received(self, file):
        with open(file, 'r+b') as f:
            f.truncate(os.path.getsize(file) // 2)


class DroppingServer:
    """Takes the login, then drops the connection at the next command."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        with contextlib.suppress(OSError):
            while True:
                conn, _ = self.listener.accept()
                with conn, conn.makefile('rb') as lines:
                    conn.sendall(b'220 ready\r\n')
                    for line in lines:
                        verb = line.split()[0].upper() if line.split() else b''
                        if verb == b'USER':
                            conn.sendall(b'331 password\r\n')
                        elif verb == b'PASS':
                            conn.sendall(b'230 in\r\n')
                        elif verb == b'TYPE':
                            conn.sendall(b'200 binary\r\n')
                        else:
                            break

    def close(self):
        self.listener.close()


# The command line the module types: the program and the file quoted, then
# the run's identifier.
COMMAND = re.compile(r'^"(?P<program>[^"]*)" /(?P<verb>\S+) "(?P<file>[^"]*)" /run (?P<run>[0-9a-f]+)$')


def log_line(run, code, file, verb='restore'):
    return ('time=2026-12-13T15:20:01+01:00 serial=4B37373000012345 run=%s verb=%s file="%s" size=- checksum=- '
            'os-blocks=2 registry-blocks=0 chip=- wall=0.100s code=%d result="r"\n'
            % (run, verb, file.replace('\\', '\\\\'), code))


class TelnetStandIn:
    """The controller's shell as far as the module meets it: a login when a
    password is set (read as UTF-8), a prompt, and one command line, which
    `act(connection, command)` answers. It goes on listening, as a
    controller that is back after a restart does."""

    def __init__(self, act, password=None):
        self.act, self.password = act, password
        self.commands = []
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        with contextlib.suppress(OSError):
            while True:
                conn, _ = self.listener.accept()
                with conn, conn.makefile('rb') as lines, contextlib.suppress(OSError, StopIteration):
                    self.session(conn, lines)

    def session(self, conn, lines):
        if self.password is not None:
            conn.sendall(b'login: ')
            next(lines)
            conn.sendall(b'password: ')
            if next(lines).rstrip(b'\r\n').decode('utf-8', 'replace') != self.password:
                conn.sendall(b'Login incorrect.\r\nlogin: ')
                return
        conn.sendall(b'Welcome.\r\n\\> ')
        command = COMMAND.match(next(lines).rstrip(b'\r\n').decode('utf-8'))
        self.commands.append(command)
        self.act(conn, command)

    def close(self):
        self.listener.close()


class ModuleFailures(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.card = os.path.join(self.work.name, 'card')
        os.mkdir(self.card)

    def backup(self, name):
        path = os.path.join(self.work.name, name)
        with open(path, 'wb') as f:
            f.write(b'\x5a' * 4096)
        return path

    def args(self, src, ftp_port, telnet_port, **more):
        return dict(dict(host='127.0.0.1', ftp_port=ftp_port, telnet_port=telnet_port, verb='restore',
                         src=src, card='\\card', log='\\card\\cormadil.log', boot_timeout=2, command_timeout=2),
                    **more)

    def ftp(self, **kwargs):
        ftp = FtpServer(self.work.name, **kwargs)
        self.addCleanup(ftp.close)
        return ftp

    def test_a_name_the_command_line_cannot_carry_exactly_is_refused_before_the_upload(self):
        ftp = self.ftp()
        cases = [
            ('100%.bak', '\\card', "'%'"),
            ('line!3.bak', '\\card', "'!'"),
            ('say "3".bak', '\\card', '\'"\''),
            ('line\t3.bak', '\\card', "'\\t'"),
            ('ライン3.bak', '\\card', 'Windows-1252'),
            ('Preis-€.bak', '\\card', 'beyond U+00FF'),
            ('a.bak&echo INJECTED>injected.txt', '\\card', "'>'"),
            ('line3.bak', '\\card %TEMP%', "'%'"),
            ('x' * 90 + '.bak', '\\card', 'at most 99'),
        ]
        for name, card, named in cases:
            with self.subTest(name=name, card=card):
                result = run_module(self.args(self.backup(name), ftp.port, closed_port(), card=card))
                self.assertTrue(result.get('failed'), result)
                self.assertIn(named, result['msg'])
                self.assertEqual(os.listdir(self.card), [])

    def test_a_connection_that_breaks_off_fails_the_controller_with_a_message(self):
        ftp = DroppingServer()
        self.addCleanup(ftp.close)
        result = run_module(self.args(self.backup('line3.bak'), ftp.port, closed_port()))
        self.assertTrue(result.get('failed'), result)
        self.assertIn('broke off', result['msg'])
        self.assertNotIn('exception', result)

    def test_an_upload_cut_short_leaves_the_cards_file_and_no_other(self):
        ftp = self.ftp(handler=HalfStored)
        with open(os.path.join(self.card, 'line3.bak'), 'wb') as f:
            f.write(b'the good one')
        result = run_module(self.args(self.backup('line3.bak'), ftp.port, closed_port()))
        self.assertTrue(result.get('failed'), result)
        self.assertIn('2048 bytes', result['msg'])
        self.assertEqual(os.listdir(self.card), ['line3.bak'])
        with open(os.path.join(self.card, 'line3.bak'), 'rb') as f:
            self.assertEqual(f.read(), b'the good one')

    def test_a_check_that_fails_takes_its_copy_off_the_card(self):
        ftp = self.ftp()
        result = run_module(self.args(self.backup('line3.bak'), ftp.port, closed_port()), check=True)
        self.assertTrue(result.get('failed'), result)
        self.assertIn('Telnet', result['msg'])
        self.assertEqual(os.listdir(self.card), [])


class ModuleOutcome(unittest.TestCase):
    """The outcome is the line with this run's identifier, read as soon as
    the program wrote it (to the session, or to the log), whatever the
    controller asks for afterwards."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.card = os.path.join(self.work.name, 'card')
        os.mkdir(self.card)
        self.log = os.path.join(self.card, 'cormadil.log')

    def logged(self, text):
        with open(self.log, 'a', encoding='utf-8') as f:
            f.write(text)

    def test_the_runs_own_line_decides(self):
        def busy_after_another_runs_change(conn, command):
            self.logged(log_line('another-run', 2, command['file']) + log_line(command['run'], 5, command['file']))

        def changed_then_the_servers_ask_for_a_password(conn, command):  # noqa: F821 (ftp: below)
            # The line goes to the session, the restart ends it, and the
            # controller comes back asking for a password.
            self.logged(log_line(command['run'], 2, command['file']))
            conn.sendall(log_line(command['run'], 2, command['file']).encode().replace(b'\n', b'\r\n'))
            ftp.ask('service', 'secret')

        def ended_with_no_line(conn, command):
            pass

        def an_older_program_refuses_the_identifier(conn, command):
            self.logged(log_line(command['run'], 64, command['file']).replace('run=%s ' % command['run'], '')
                        .replace('result="r"', 'result="usage: \\"/run\\" is not understood."'))

        def unchanged(conn, command):
            self.logged(log_line(command['run'], 0, command['file']))

        password = 'pässwört'
        cases = [
            # name, act, password, failed, changed, in the message or warnings
            ('line 3^&x.bak', busy_after_another_runs_change, None, True, False, 'code 5'),
            ('line3.bak', changed_then_the_servers_ask_for_a_password, None, False, True, 'now ask'),
            ('line3.bak', ended_with_no_line, None, True, False, 'ended from outside'),
            # Failed at once, not after the command's whole time-out.
            ('line3.bak', an_older_program_refuses_the_identifier, None, True, False, 'older than this module'),
            ('Linie-ü.bak', unchanged, password, False, False, 'code 0'),
        ]
        # One FTP server for all (pyftpdlib's event loop is one per process).
        ftp = FtpServer(self.work.name)
        self.addCleanup(ftp.close)
        for name, act, secret, failed, changed, said in cases:
            with self.subTest(act.__name__):
                for left in os.listdir(self.card):
                    os.remove(os.path.join(self.card, left))
                ftp.ask('service', secret)
                telnet = TelnetStandIn(act, secret)
                self.addCleanup(telnet.close)
                src = os.path.join(self.work.name, name)
                with open(src, 'wb') as f:
                    f.write(b'\x5a' * 4096)
                args = dict(host='127.0.0.1', ftp_port=ftp.port, telnet_port=telnet.port, verb='restore', src=src,
                            card='\\card', log='\\card\\cormadil.log', boot_timeout=5, command_timeout=5,
                            _ansible_diff=True)
                if secret:
                    args.update(user='service', password=secret)
                result = run_module(args)
                self.assertEqual(bool(result.get('failed')), failed, result)
                self.assertEqual(result.get('changed', False), changed, result)
                self.assertIn(said, result['msg'] + ' '.join(result.get('warnings', [])))
                # --diff: the regions a change wrote, from the line's counts.
                self.assertEqual('OS image region: 2 blocks written' in result.get('diff', {}).get('after', ''), changed)
                # The program was given the file by its name, put in place
                # whole, and no temporary file stays.
                self.assertEqual(telnet.commands[0]['file'], '\\card\\' + name)
                self.assertEqual(sorted(set(os.listdir(self.card)) - {'cormadil.log'}), [name])
                telnet.close()


if __name__ == '__main__':
    unittest.main()
