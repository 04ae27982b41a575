#!/usr/bin/python3
# A Cormadil command on one KV7700 over the controller's own FTP and Telnet
# servers, judged by the line the command appended to the controller's log.
# The controller runs Windows CE and no Python: the module runs on the
# provisioning PC (connection: local) and speaks to the controller with
# Python's own ftplib and telnetlib.

DOCUMENTATION = r'''
module: kv7700_service
short_description: Brings a KV7700 controller to a backup or an OS image with cormadil.exe
description:
  - Puts the file onto the controller's card by FTP, runs C(cormadil.exe /restore) or C(/update-os)
    over Telnet, waits for the controller to come back when the command restarts it, fetches the
    log by FTP and judges the run by the line this run appended.
  - Code 0 is ok, code 2 (the flash changed, the controller restarted) is changed; every other
    code fails the host with the log's result.
  - In check mode a backup is compared (C(/compare)) instead, from a copy on the card that is removed
    afterwards: changed then means that blocks differ. An OS image has no comparison on the
    controller; in check mode the task is skipped.
options:
  host: {description: The controller's address., type: str, required: true}
  ftp_port: {description: Its FTP port., type: int, default: 21}
  telnet_port: {description: Its Telnet port., type: int, default: 23}
  user: {description: User name for FTP and Telnet when a password is set., type: str, default: cormadil}
  password:
    description: The password of the controller's servers; empty when they ask for none (anonymous FTP).
    type: str
    default: ''
  verb: {description: The command., type: str, choices: [restore, update-os], required: true}
  src: {description: The backup or OS image on the provisioning PC., type: path, required: true}
  card: {description: The controller's folder for the file., type: str, default: '\CompactFlash'}
  program: {description: cormadil.exe on the controller., type: str, default: '\System_Disk\cormadil.exe'}
  log: {description: The command's log on the controller., type: str, default: '\CompactFlash\cormadil.log'}
  boot_timeout: {description: Seconds a controller may take to answer again after a restart., type: int, default: 180}
  command_timeout: {description: Seconds the command may run., type: int, default: 900}
'''

import ftplib
import io
import ntpath
import os
import re
import socket
import time
import warnings

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.kv7700_log import run_line

with warnings.catch_warnings():
    # Deprecated from Python 3.11 and gone in 3.13; Debian 12's Python has it.
    warnings.simplefilter('ignore', DeprecationWarning)
    import telnetlib

PROMPT = re.compile(rb'(?:^|\n)\\> ')
LOGIN = re.compile(rb'login: ')
PASSWORD = b'password: '
CONNECT_SECONDS = 10
# How often the log is looked at while a command runs.
POLL_SECONDS = 0.5
# The codes a command ends with that are not a failure.
UNCHANGED, CHANGED = 0, 2
# Check mode compares with a copy of the backup under this prefix.
CHECK_COPY = 'check-'


class Failed(Exception):
    pass


def ftp_path(controller_path):
    """A controller path (\\CompactFlash\\x.bak, C:\\...) as the FTP server's root names it."""
    path = controller_path.replace('\\', '/')
    if re.match(r'^[A-Za-z]:', path):
        path = path[2:]
    return path if path.startswith('/') else '/' + path


class Controller:
    def __init__(self, p):
        self.p = p
        self.where = '%s' % p['host']

    # --- FTP

    def ftp(self, deadline=None):
        """A logged-in FTP session; until the deadline, a controller that does
        not answer yet (it is booting) is asked again."""
        while True:
            try:
                session = ftplib.FTP(timeout=CONNECT_SECONDS)
                session.connect(self.p['host'], self.p['ftp_port'])
                break
            except (OSError, EOFError, ftplib.Error) as e:
                if deadline is None or time.monotonic() > deadline:
                    raise Failed('cannot reach the FTP server of %s:%d: %s' % (self.p['host'], self.p['ftp_port'], e))
                time.sleep(0.25)
        try:
            if self.p['password']:
                session.login(self.p['user'], self.p['password'])
            else:
                session.login()
            session.voidcmd('TYPE I')
        except (OSError, EOFError, ftplib.Error) as e:
            session.close()
            raise Failed('the FTP server of %s refused the login: %s' % (self.where, e))
        return session

    def log_size(self, session):
        try:
            return session.size(ftp_path(self.p['log'])) or 0
        except ftplib.error_perm:
            return 0  # no log yet

    def put(self, session, target):
        try:
            with open(self.p['src'], 'rb') as f:
                session.storbinary('STOR ' + ftp_path(target), f, blocksize=1 << 20)
        except OSError as e:
            if isinstance(e, (socket.timeout, ConnectionError)):
                raise Failed('the upload of %s to %s broke off: %s' % (self.p['src'], self.where, e))
            raise Failed('cannot read %s: %s' % (self.p['src'], e))
        except ftplib.Error as e:
            raise Failed('the controller refused the file %s: %s' % (target, e))

    def remove(self, target):
        """Removes a file of this run's own from the card, as far as the
        controller lets it: what the run found is reported either way."""
        try:
            session = self.ftp()
        except Failed:
            return
        try:
            session.delete(ftp_path(target))
        except (OSError, EOFError, ftplib.Error):
            pass
        finally:
            session.close()

    def fetch_log(self, session):
        data = io.BytesIO()
        try:
            session.retrbinary('RETR ' + ftp_path(self.p['log']), data.write)
        except ftplib.error_perm as e:
            raise Failed('the controller has no log %s: %s' % (self.p['log'], e))
        return data.getvalue()

    def log_now(self, offset):
        """The log as the controller holds it now: empty while it has not
        grown past the offset, None when the FTP server does not answer (the
        controller is going down for a restart)."""
        try:
            session = self.ftp()
        except Failed:
            return None
        try:
            if self.log_size(session) == offset:
                return b''
            return self.fetch_log(session)
        except (OSError, EOFError, Failed, ftplib.error_temp, ftplib.error_reply):
            return None
        finally:
            session.close()

    def answers(self, port):
        try:
            socket.create_connection((self.p['host'], port), timeout=1).close()
            return True
        except OSError:
            return False

    def until_back(self):
        """Waits, after the Telnet session of a restart ended, for the
        controller to take connections again. The servers of a simulated
        controller stop listening for Telnet before they end its sessions,
        so a Telnet connection taken now is the next boot's; their FTP server
        stops a moment later, and counts only once it has been away (a
        restored registry may have switched Telnet off). The log read after
        the restart thus comes from the controller that is back, and the
        next run does not find it booting."""
        deadline = time.monotonic() + self.p['boot_timeout']
        ftp_was_away = False
        while time.monotonic() < deadline:
            if self.answers(self.p['telnet_port']):
                return
            if not self.answers(self.p['ftp_port']):
                ftp_was_away = True
            elif ftp_was_away:
                return
            time.sleep(0.05)
        raise Failed('%s did not answer again within %d s of its restart' % (self.where, self.p['boot_timeout']))

    # --- Telnet

    def telnet(self):
        try:
            session = telnetlib.Telnet(self.p['host'], self.p['telnet_port'], CONNECT_SECONDS)
        except OSError as e:
            raise Failed('cannot reach the Telnet server of %s:%d: %s' % (self.p['host'], self.p['telnet_port'], e))
        # A device that reboots drops the connection without closing it:
        # keep-alive probes find that out within seconds once it answers again.
        sock = session.get_socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
        for option, value in (('TCP_KEEPIDLE', 5), ('TCP_KEEPINTVL', 2), ('TCP_KEEPCNT', 3)):
            if hasattr(socket, option):
                sock.setsockopt(socket.IPPROTO_TCP, getattr(socket, option), value)
        try:
            index, _, _ = session.expect([LOGIN, PROMPT], CONNECT_SECONDS)
            if index == 0:
                session.write(self.p['user'].encode('latin-1') + b'\r\n')
                session.read_until(PASSWORD, CONNECT_SECONDS)
                session.write(self.p['password'].encode('latin-1') + b'\r\n')
                index, _, _ = session.expect([PROMPT, LOGIN], CONNECT_SECONDS)
                if index != 0:
                    raise Failed('the Telnet server of %s refused the login' % self.where)
            elif index != 1:
                raise Failed('the Telnet server of %s showed no prompt' % self.where)
        except EOFError:
            session.close()
            raise Failed('the Telnet server of %s closed the session at login' % self.where)
        return session

    def run_command(self, telnet, line, offset, verb, target):
        """Runs the command and waits for its own log line. The prompt
        coming back says nothing: a command prompt typed to need not wait
        for a windowed program such as cormadil.exe. Returns the line's
        fields (None when the run logged nothing) and whether the controller
        restarted."""
        telnet.write(line.encode('latin-1') + b'\r\n')
        output = bytearray()
        deadline = time.monotonic() + self.p['command_timeout']
        while True:
            try:
                output += telnet.read_very_eager()
                log = self.log_now(offset)
            except (EOFError, OSError):
                log = None  # the session ended: the controller restarts
            fields = run_line(log, offset, verb, target) if log else None
            if fields is not None and (fields.get('code') != str(CHANGED) or verb == 'compare'):
                telnet.write(b'exit\r\n')
                return fields, False
            if fields is not None or log is None:
                # A change restarts the controller; the line was written
                # before, and is read again from the controller that is back.
                self.until_closed(telnet, self.p['boot_timeout'])
                self.until_back()
                session = self.ftp(deadline=time.monotonic() + self.p['boot_timeout'])
                try:
                    return run_line(self.fetch_log(session), offset, verb, target), True
                finally:
                    session.close()
            if time.monotonic() > deadline:
                said = output.decode('latin-1').strip()[-400:]
                raise Failed('no log line of this run after %d s on %s; the Telnet session showed: %s'
                             % (self.p['command_timeout'], self.where, said))
            time.sleep(POLL_SECONDS)

    def until_closed(self, session, seconds):
        """Waits for the restart to end the Telnet session."""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                session.read_very_eager()
                time.sleep(0.1)
        except (EOFError, OSError):
            return
        # A session still open when the time is up: the wait for the FTP
        # server that follows tells when the controller is back.


def typable(what, text):
    """Refuses, before any controller is touched, text that the Telnet line
    (8-bit characters) cannot carry: found only after the upload, it would
    leave the file on the card and the command never run."""
    try:
        text.encode('latin-1')
    except UnicodeEncodeError:
        raise Failed('%s has characters that a Telnet line to the controller cannot carry' % what)


def run(module):
    p = module.params
    controller = Controller(p)
    check = module.check_mode
    name = ntpath.basename(p['src'].replace('/', '\\'))
    target = '%s\\%s%s' % (p['card'].rstrip('\\'), CHECK_COPY if check else '', name)
    verb = 'compare' if check else p['verb']
    line = '%s /%s %s' % (p['program'], verb, target)
    typable('the command %r' % line, line)
    typable('the user name %r' % p['user'], p['user'])
    typable('the password', p['password'])

    # A controller that does not answer fails at once: the playbook goes on
    # with the others.
    session = controller.ftp()
    try:
        offset = controller.log_size(session)
        controller.put(session, target)
    finally:
        session.close()

    try:
        telnet = controller.telnet()
        try:
            fields, restarted = controller.run_command(telnet, line, offset, verb, target)
        finally:
            telnet.close()
    finally:
        if check:
            controller.remove(target)

    if fields is None:
        raise Failed('the log %s on %s holds no line of this run (%s %s)' % (p['log'], controller.where, verb, target))
    try:
        code = int(fields.get('code'))
    except (TypeError, ValueError):
        raise Failed('the log line of this run has no code: %r' % fields)
    facts = dict(code=code, result=fields.get('result'), serial=fields.get('serial'),
                 os_blocks=fields.get('os-blocks'), registry_blocks=fields.get('registry-blocks'),
                 restarted=restarted, log_line=fields)
    words = '%s %s on %s: code %d, %s (os-blocks=%s registry-blocks=%s)' % (
        verb, target, facts['serial'], code, facts['result'], facts['os_blocks'], facts['registry_blocks'])
    if code not in (UNCHANGED, CHANGED):
        module.fail_json(msg=words, **facts)
    module.exit_json(changed=code == CHANGED, msg=words, **facts)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            host=dict(type='str', required=True),
            ftp_port=dict(type='int', default=21),
            telnet_port=dict(type='int', default=23),
            user=dict(type='str', default='cormadil'),
            password=dict(type='str', default='', no_log=True),
            verb=dict(type='str', required=True, choices=['restore', 'update-os']),
            src=dict(type='path', required=True),
            card=dict(type='str', default='\\CompactFlash'),
            program=dict(type='str', default='\\System_Disk\\cormadil.exe'),
            log=dict(type='str', default='\\CompactFlash\\cormadil.log'),
            boot_timeout=dict(type='int', default=180),
            command_timeout=dict(type='int', default=900),
        ),
        supports_check_mode=True,
    )
    if module.check_mode and module.params['verb'] != 'restore':
        module.exit_json(skipped=True, changed=False,
                         msg='an OS image has no comparison on the controller: nothing checked')
    if not os.path.isfile(module.params['src']):
        module.fail_json(msg='no file %s on this PC' % module.params['src'])
    try:
        run(module)
    except Failed as e:
        module.fail_json(msg=str(e))
    except (OSError, EOFError, ftplib.Error) as e:
        # A connection that broke where no step expected it fails this
        # controller with its address, not with a traceback.
        module.fail_json(msg='the connection to %s broke off: %s: %s' % (module.params['host'], type(e).__name__, e))


if __name__ == '__main__':
    main()
