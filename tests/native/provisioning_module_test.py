# The playbooks' module (provisioning/library/kv7700_service.py) run as
# Ansible runs it, against stand-ins for a controller's servers: each way a
# run goes wrong fails that controller with a message, and leaves its card
# as it was.
import contextlib
import io
import json
import os
import socket
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROVISIONING = os.path.join(HERE, '..', '..', 'provisioning')
sys.path.insert(0, os.path.join(PROVISIONING, 'module_utils'))
sys.path.insert(0, os.path.join(PROVISIONING, 'library'))

from ansible.module_utils import basic  # noqa: E402
import kv7700_log  # noqa: E402

# Ansible ships module_utils with the module; here they are put in its place.
sys.modules['ansible.module_utils.kv7700_log'] = kv7700_log
import kv7700_service  # noqa: E402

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
    basic._ANSIBLE_ARGS = json.dumps({'ANSIBLE_MODULE_ARGS': args}).encode()
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.suppress(SystemExit):
        kv7700_service.main()
    return json.loads(out.getvalue())


class FtpServer:
    """pyftpdlib over a folder, anonymous and writable, on its own thread."""

    def __init__(self, root):
        authorizer = DummyAuthorizer()
        authorizer.add_anonymous(root, perm='elradfmw')
        handler = type('Handler', (FTPHandler,), {'authorizer': authorizer})
        self.server = FTPServer(('127.0.0.1', 0), handler)
        self.port = self.server.address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={'timeout': 0.05}, daemon=True)
        self.thread.start()

    def close(self):
        self.server.close_all()
        self.thread.join(5)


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

    def args(self, src, ftp_port, telnet_port):
        return dict(host='127.0.0.1', ftp_port=ftp_port, telnet_port=telnet_port, verb='restore',
                    src=src, card='\\card', log='\\card\\cormadil.log', boot_timeout=2, command_timeout=2)

    def test_a_name_no_telnet_line_carries_is_refused_before_the_upload(self):
        ftp = FtpServer(self.work.name)
        self.addCleanup(ftp.close)
        result = run_module(self.args(self.backup('ライン3.bak'), ftp.port, closed_port()))
        self.assertTrue(result.get('failed'), result)
        self.assertIn('cannot carry', result['msg'])
        self.assertEqual(os.listdir(self.card), [])

    def test_a_connection_that_breaks_off_fails_the_controller_with_a_message(self):
        ftp = DroppingServer()
        self.addCleanup(ftp.close)
        result = run_module(self.args(self.backup('line3.bak'), ftp.port, closed_port()))
        self.assertTrue(result.get('failed'), result)
        self.assertIn('broke off', result['msg'])
        self.assertNotIn('exception', result)

    def test_a_check_that_fails_takes_its_copy_off_the_card(self):
        ftp = FtpServer(self.work.name)
        self.addCleanup(ftp.close)
        result = run_module(self.args(self.backup('line3.bak'), ftp.port, closed_port()), check=True)
        self.assertTrue(result.get('failed'), result)
        self.assertIn('Telnet', result['msg'])
        self.assertEqual(os.listdir(self.card), [])


if __name__ == '__main__':
    unittest.main()
